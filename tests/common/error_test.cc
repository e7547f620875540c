/*
 * Checks that Error carries two texts: its std::runtime_error base holds a composed line with the
 * code and any reason, while its own what() gives the reason alone. The parameterised cases pin
 * the composed format, and the plain tests cover construction without a reason, catching by the
 * standard base and copying.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace kovalumo {
namespace {

struct ErrorCase {
  const char* label;
  int code;
  std::string reason;
  std::string message;  // what the runtime_error base holds
};

class ErrorMessage : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMessage, BaseComposesCodeAndReasonWhileWhatGivesTheReasonAlone) {
  const ErrorCase& c = GetParam();
  const Error error(static_cast<Error::ErrorCode>(c.code), c.reason);
  // The qualified call bypasses virtual dispatch and reads the base's text; a plain what() would
  // run Error's override and give the reason instead.
  EXPECT_EQ(error.std::runtime_error::what(), c.message);
  EXPECT_EQ(std::string(error.what()), c.reason);
  EXPECT_EQ(static_cast<int>(error.code()), c.code);
  EXPECT_EQ(error.reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMessage,
    ::testing::Values(ErrorCase{"NoReason", 121, "", "KovaLumo error, code=121"},
                      ErrorCase{
                          "Reason", 503, "KOVAUserGetByUID failed, err=2",
                          "KovaLumo error, code=503, reason=[KOVAUserGetByUID failed, err=2]"},
                      ErrorCase{"ReasonWithBrackets", 121, "a], reason=[b",
                                "KovaLumo error, code=121, reason=[a], reason=[b]"},
                      ErrorCase{"NegativeCode", -5, "x", "KovaLumo error, code=-5, reason=[x]"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Error, OneArgumentFormEqualsAnEmptyReason) {
  const Error one(Error::kStoreRefused);
  const Error two(Error::kStoreRefused, "");
  EXPECT_STREQ(one.std::runtime_error::what(), two.std::runtime_error::what());
  // Without a reason what() must still be an empty C string, since a caller may build a
  // std::string from it.
  ASSERT_NE(one.what(), nullptr);
  EXPECT_STREQ(one.what(), "");
}

TEST(Error, CaughtAsStandardExceptionStillGivesTheReason) {
  try {
    throw Error(Error::kCredentials, "why");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "why");
    return;
  }
  FAIL() << "not caught";
}

TEST(Error, CopiesKeepCodeAndReason) {
  const Error original(Error::kCredentials, "kept");
  const Error copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.code(), Error::kCredentials);
  EXPECT_STREQ(copy.what(), "kept");
  // Different pointers show that the copy has its own characters and does not point into the
  // original.
  EXPECT_NE(copy.what(), original.what());
}

}  // namespace
}  // namespace kovalumo
