/*
 * Stamps diagnostic lines, numbers them and passes them to the sink in force, and holds the run
 * modes read from the command line at construction. One mutex guards the sink, the counter and the
 * held lines, and readers get copies. A reader can fetch the log piecemeal by passing a line index
 * to GetDebugStrings.
 */
#include "core/DebugUtils.h"

#include "platform/DebugOutput.h"
#include "platform/Regional.h"

#include <QCoreApplication>

TDebugLog* DebugLog = nullptr;

namespace {

const QString CRLF = QStringLiteral("\r\n");

QStringList ApplicationArguments()
{
    // A log built before the application object sees no switches, and they are not read again
    // later.
    if (QCoreApplication::instance() == nullptr)
        return {};
    return QCoreApplication::arguments();
}

} // namespace

TDebugLog::TDebugLog(TDebugType CurrDebugType, IClock& Clock) : TDebugLog(CurrDebugType, ApplicationArguments(), Clock)
{
}

TDebugLog::TDebugLog(TDebugType CurrDebugType, const QStringList& Arguments, IClock& Clock)
    : FClock(Clock),
      FDebugType(HasSwitch(Arguments, QStringLiteral("DEBUG")) ? fdtDebugString : CurrDebugType),
      FIsEmulate(HasSwitch(Arguments, QStringLiteral("EMULATE"))),
      FNeedChangeData(HasSwitch(Arguments, QStringLiteral("CHANGEDATA")))
{
}

bool TDebugLog::HasSwitch(const QStringList& Arguments, const QString& Name)
{
    for (int i = 1; i < Arguments.size(); ++i) {
        const QString& arg = Arguments.at(i);
        // Requires exactly one prefix character plus the name, 6 for "-DEBUG", which also
        // guarantees that at(0) below exists.
        if (arg.size() != Name.size() + 1)
            continue;
        if (arg.at(0) != QLatin1Char('-') && arg.at(0) != QLatin1Char('/'))
            continue;
        if (QStringView(arg).mid(1).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TDebugLog::Stamped(const QString& Data) const
{
    const QDateTime now = FClock.Now();
    const QDate d = now.date();
    const QTime t = now.time();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString line;
    line.reserve(24 + Data.size());
    line += two(d.day()) + QLatin1Char('.') + two(d.month()) + QLatin1Char('.') + two(d.year() % 100);
    line += QLatin1Char(' ');
    line += two(t.hour()) + QLatin1Char('.') + two(t.minute()) + QLatin1Char('.') + two(t.second());
    line += QLatin1Char('.') + QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
    line += QLatin1Char(' ');
    line += Regional::TimeSeparator();
    line += Data;
    return line;
}

void TDebugLog::AddDebugStr(const QString& Data) noexcept
{
    try {
        // Held while stamping too, so that lines from several threads are stamped in the order of
        // their indices.
        std::lock_guard<std::mutex> lock(FUpdateDataCS);
        switch (FDebugType) {
        case fdtNone: break;
        case fdtDebugString: OutputDebugString(Stamped(Data)); break;
        case fdtStringList:
            FLines.emplace_back(Stamped(Data), FDebugStrIndex);
            // The 101st line pushes out the oldest, so memory stays bounded.
            if (FLines.size() > static_cast<std::size_t>(MaxLines))
                FLines.erase(FLines.begin());
            break;
        }
        // Reached for dropped lines as well, so held indices can have gaps after a change of sink;
        // a line that throws leaves its index to the next one.
        ++FDebugStrIndex;
    } catch (...) {
        // The lock is already released here, so the pause does not hold up other threads. The
        // inner try is needed because an exception leaving a noexcept function ends the program.
        try {
            FClock.Sleep(1);
        } catch (...) {
        }
    }
}

// Takes no lock because its callers hold it, and a std::mutex must not be locked twice by one
// thread.
QString TDebugLog::AllLines() const
{
    QString text;
    for (const auto& line : FLines)
        text += line.first + CRLF;
    return text;
}

QString TDebugLog::GetDebugStrings() const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    return AllLines();
}

QString TDebugLog::GetDebugStrings(uint32_t StartDebugStrIndex) const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    if (FLines.empty())
        return QString();
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (FLines[i].second != StartDebugStrIndex)
            continue;
        QStringList tail;
        for (std::size_t j = i; j < FLines.size(); ++j)
            tail << FLines[j].first;
        return tail.join(CRLF);
    }
    // With indices 10 to 109 held, asking for 4 returns everything, while asking for 200 returns
    // an empty text.
    if (StartDebugStrIndex <= FLines.front().second)
        return AllLines();
    return QString();
}

TDebugType TDebugLog::DebugType() const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    return FDebugType;
}

void TDebugLog::SetDebugType(TDebugType Value)
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    FDebugType = Value;
}

uint32_t TDebugLog::LastDebugStrIndex() const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    // As 0 is also the first line's index, this result alone does not tell an empty log from one
    // holding only that line.
    return FLines.empty() ? 0 : FLines.back().second;
}

QStringList TDebugLog::Lines() const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    QStringList lines;
    for (const auto& line : FLines)
        lines << line.first;
    return lines;
}

int TDebugLog::Count() const
{
    std::lock_guard<std::mutex> lock(FUpdateDataCS);
    return static_cast<int>(FLines.size());
}

bool EmulateMode()
{
    return DebugLog && DebugLog->IsEmulate();
}
