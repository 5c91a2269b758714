#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

// Test name of a table row from its What text, as GoogleTest accepts it:
// "tie 2.5 goes down" -> "Tie25GoesDown"; a text without letters or digits gives Index.
inline std::string CaseNameOf(const char* What, std::size_t Index)
{
    std::string name;
    bool upper = true;
    for (const char* p = What; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name.empty() ? std::to_string(Index) : name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows with a What text.
template <class TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    return CaseNameOf(info.param.What, info.index);
}
