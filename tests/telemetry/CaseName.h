#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Test case name from a table row's What text: "tie 2.5 goes down" -> "Tie25GoesDown".
template <class TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    std::string name;
    bool upper = true;
    for (const char* p = info.param.What; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            name += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name.empty() ? std::to_string(info.index) : name;
}
