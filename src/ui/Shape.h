#pragma once

#include <QColor>
#include <QWidget>

// A filled rectangle without an outline: the state lamps of the windows.  Its fill colour is
// a property, so tests read the colour shown.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BrushColor READ BrushColor WRITE SetBrushColor)

public:
    explicit TShape(QWidget* parent = nullptr);

    QColor BrushColor() const { return FBrushColor; }
    void SetBrushColor(const QColor& Value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FBrushColor;
};
