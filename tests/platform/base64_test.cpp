#include "case_name.h"

#include "platform/base64.h"

#include <gtest/gtest.h>

namespace {

struct Base64Case {
    const char* name;
    const char* text;
    std::string bytes;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesAsTheBrowserEncodes) { EXPECT_EQ(base64::decode(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Table, Base64,
    ::testing::Values(Base64Case{"empty", "", ""}, Base64Case{"padded", "aGVsbG8=", "hello"},
                      Base64Case{"unpadded", "aGVsbG8", "hello"}, Base64Case{"line_breaks", "aGVs\r\nbG8=", "hello"},
                      Base64Case{"standard_alphabet", "+/8=", std::string("\xfb\xff", 2)},
                      Base64Case{"url_safe_alphabet", "-_8=", std::string("\xfb\xff", 2)},
                      Base64Case{"png_signature", "iVBORw0KGgo=", std::string("\x89PNG\r\n\x1a\n", 8)},
                      Base64Case{"zero_bytes", "AAA=", std::string(2, '\0')}),
    testenv::case_name);

}  // namespace
