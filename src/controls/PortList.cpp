/*
 * Shows serial ports in a combo box under short texts while each item carries the full port name
 * as its data. Lookups go by that full name, so the visible text can be shortened, or marked as
 * absent, without changing which port an item stands for. FillPortList discards the box's items
 * and selection, so a caller that wants to keep a choice reads SelectedPort first and hands it to
 * SelectPortOrAbsent afterwards.
 */
#include "controls/PortList.h"

#include <QComboBox>
#include <QDir>

namespace {

constexpr int FullNameRole = Qt::UserRole;
const char* const TipFollowsProperty = "velmoraPortTipFollows";

} // namespace

QStringList SplitPortFolders(const QString& Value)
{
    QStringList folders;
    for (const QString& part : Value.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        // A part made only of blanks gets past SkipEmptyParts and turns empty only here, hence the
        // second test.
        const QString folder = part.trimmed();
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

QStringList VirtualPortFolders()
{
    return SplitPortFolders(qEnvironmentVariable(VirtualPortsVariable));
}

QString PortShortName(const QString& Port)
{
    const QString native = QDir::fromNativeSeparators(Port);
    const qsizetype slash = native.lastIndexOf(QLatin1Char('/'));
    // A name without a slash, or ending in one, comes back whole, so the result is empty only for
    // an empty Port.
    if (slash < 0 || slash + 1 == native.size())
        return Port;
    return native.mid(slash + 1);
}

void FillPortList(QComboBox* Box, const QStringList& Ports)
{
    // The mark on the box keeps a refill from connecting the handler a second time.
    if (!Box->property(TipFollowsProperty).toBool()) {
        Box->setProperty(TipFollowsProperty, true);
        QObject::connect(Box, &QComboBox::currentIndexChanged, Box, [Box] { Box->setToolTip(SelectedPort(Box)); });
    }
    QStringList shortNames;
    for (const QString& port : Ports)
        shortNames << PortShortName(port);
    Box->clear();
    for (qsizetype i = 0; i < Ports.size(); ++i) {
        const QString& port = Ports.at(i);
        // With "/dev/ttyUSB0" and "/tmp/ttyUSB0" the short name counts 2, so both items show their
        // full paths.
        const bool unique = shortNames.count(shortNames.at(i)) == 1;
        Box->addItem(unique ? shortNames.at(i) : port, port);
        Box->setItemData(Box->count() - 1, port, Qt::ToolTipRole);
    }
    Box->setToolTip(SelectedPort(Box));
}

namespace {

// An item added without a full name (by hand) stands for the port its text names.
QString FullName(const QComboBox* Box, int Index)
{
    const QVariant full = Box->itemData(Index, FullNameRole);
    return full.isValid() ? full.toString() : Box->itemText(Index);
}

} // namespace

QString SelectedPort(const QComboBox* Box)
{
    return Box->currentIndex() < 0 ? QString() : FullName(Box, Box->currentIndex());
}

int FindPort(const QComboBox* Box, const QString& Port)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    for (int i = 0; i < Box->count(); ++i)
        if (FullName(Box, i).compare(Port, cs) == 0)
            return i;
    return -1;
}

QString AbsentPortText(const QString& Port)
{
    return QString::fromUtf8("%1 (не подключён)").arg(PortShortName(Port));
}

void SelectPortOrAbsent(QComboBox* Box, const QString& Port)
{
    int index = Port.isEmpty() ? -1 : FindPort(Box, Port);
    if (index < 0 && !Port.isEmpty()) {
        Box->addItem(AbsentPortText(Port), Port);
        index = Box->count() - 1;
        Box->setItemData(index, Port, Qt::ToolTipRole);
    }
    Box->setCurrentIndex(index);
    // Set directly because currentIndexChanged stays silent when the index was already current, as
    // after adding the first item to an empty box.
    Box->setToolTip(SelectedPort(Box));
}
