#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

// Whole-file helpers for tests: a missing file reads as empty.
inline QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same, but a missing file reads as "<missing>", so that a check tells it from an empty one.
inline QByteArray ReadFileOrMissing(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline QString ReadFileText(const QString& path)
{
    return QString::fromUtf8(ReadFileBytes(path));
}

// The text with every "\n" made the CR LF a settings file ends its lines with.
inline QByteArray Crlf(const char* text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// Creates the folder as needed; fails the current test when the file cannot be written.
inline void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}
