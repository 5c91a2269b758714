#pragma once

#include "tests/support/EnvGuard.h"
#include "tests/support/Wait.h"
#include "tests/support/gui/MessageBoxRecorder.h"
#include "ui/AppMessages.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Sets the application title for a test and puts the old one back.
class TTitleGuard {
public:
    explicit TTitleGuard(const QString& Title) : FOld(ApplicationTitle()) { SetApplicationTitle(Title); }
    ~TTitleGuard() { SetApplicationTitle(FOld); }

private:
    QString FOld;
};

template <typename T>
T* Child(const QObject& Parent, const char* Name)
{
    T* w = Parent.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(w, nullptr) << Name;
    return w;
}

// Runs Work on the modal window of type T once one is open (checked every 10 ms, for at
// most TimeoutMs); Work typically answers and closes it.
template <typename T>
void WhenModal(std::function<void(T*)> Work, int TimeoutMs = 10000)
{
    auto* timer = new QTimer;
    auto* deadline = new QDeadlineTimer(TimeoutMs);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, Work] {
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal && !deadline->hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        delete deadline;
        if (modal)
            Work(modal);
        else
            ADD_FAILURE() << "no modal window of the expected kind appeared";
    });
    timer->start();
}

// The widget the Tab key moves to from W.
inline QWidget* NextTabStop(QWidget* W)
{
    for (QWidget* n = W->nextInFocusChain(); n && n != W; n = n->nextInFocusChain())
        if ((n->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && n->isEnabled())
            return n;
    return nullptr;
}

// Why the text widths of Form cannot be checked here, or empty where they can.  Under Wine the
// widget tests run on Qt's offscreen platform, whose fonts there are not a Windows computer's:
// the measured widths say nothing about how the form's texts fit on a site computer.
inline std::string FontMetricsUncheckable(const QWidget& Form)
{
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        const QFont font = Form.font();
        return QStringLiteral("the offscreen platform under Windows has fonts unlike a Windows computer's: the form "
                              "font \"%1\" %2 pt resolves to \"%3\", where \"Порт\" measures %4 px")
            .arg(font.family())
            .arg(font.pointSize())
            .arg(QFontInfo(font).family())
            .arg(QFontMetrics(font).horizontalAdvance(QStringLiteral("Порт")))
            .toStdString();
    }
#else
    Q_UNUSED(Form);
#endif
    return {};
}

// Labels of Form whose one-line text is wider than the label, except those named in Values
// (labels for values, which may be cut off by design).
inline QStringList CutOffLabels(const QWidget& Form, const QStringList& Values = {})
{
    QStringList cut;
    for (const QLabel* label : Form.findChildren<QLabel*>()) {
        if (label->wordWrap() || Values.contains(label->objectName()))
            continue;
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
            cut << label->objectName();
    }
    return cut;
}
