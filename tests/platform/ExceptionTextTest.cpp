// The operator's text of an exception, as every layer decodes it.

#include "platform/ExceptionText.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

// Each case is raised and then decoded in two ways: from the stored exception pointer and, where
// it is a std::exception, from the reference. Both must give the same text.
TEST(ExceptionText, EachKindOfExceptionGivesItsOperatorText)
{
    const QString unknown = QStringLiteral("<unknown>");
    const QString own = QString::fromUtf8("Ошибка открытия порта COM3");
    // Raise throws the exception, Text is what the decoder must return, and Kind names the case in
    // a failure message.
    struct TCase {
        const char* Kind;
        std::function<void()> Raise;
        QString Text;
    };
    const TCase cases[] = {
        {"system exception", [&] { throw Exception(own); }, own},
        {"derived system exception", [&] { throw EComPort(own); }, own},
        {"file error", [] { throw EFileError(QStringLiteral("/tmp/x.dat: disk full")); },
         QStringLiteral("/tmp/x.dat: disk full")},
        {"runtime_error", [] { throw std::runtime_error("Unknown exception"); }, QStringLiteral("Unknown exception")},
        {"logic_error", [] { throw std::logic_error("no reconnect option"); }, QStringLiteral("no reconnect option")},
        {"bad_alloc", [] { throw std::bad_alloc(); }, QString::fromLatin1(std::bad_alloc().what())},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::broken_pipe), "send"); },
         QString::fromLocal8Bit(std::system_error(std::make_error_code(std::errc::broken_pipe), "send").what())},
        {"not a std::exception", [] { throw 42; }, unknown},
    };
    for (const TCase& c : cases) {
        // Declared outside the try block, so the exception stays alive after its handler ends and
        // can be decoded and thrown again.
        std::exception_ptr caught;
        try {
            c.Raise();
        } catch (...) {
            caught = std::current_exception();
        }
        ASSERT_TRUE(caught) << c.Kind;
        EXPECT_EQ(ExceptionText(caught, unknown), c.Text) << c.Kind;
        try {
            // Thrown again to reach the overload that takes a std::exception. The thrown 42 is
            // none, so it ends in the second handler, where there is nothing more to compare.
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            EXPECT_EQ(ExceptionText(e), c.Text) << c.Kind;
        } catch (...) {
        }
    }
}

// With no exception stored, the caller's fallback text comes back unchanged, whatever it is.
TEST(ExceptionText, NoExceptionGivesTheUnknownText)
{
    EXPECT_EQ(ExceptionText(std::exception_ptr(), QString()), QString());
    EXPECT_EQ(ExceptionText(std::exception_ptr(), QStringLiteral("x")), QStringLiteral("x"));
}
