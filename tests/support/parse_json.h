// JSON text that a test writes or receives, parsed as jsoncpp's default reader parses it.
#ifndef TESTS_SUPPORT_PARSE_JSON_H_
#define TESTS_SUPPORT_PARSE_JSON_H_

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace testing_support {

// The value of `text`. Text that is not JSON fails the test where it is parsed, and gives the
// string "not JSON: TEXT", which matches no expected value.
inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "not JSON: " << text << "\n" << errors;
    return Json::Value("not JSON: " + text);
  }
  return value;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PARSE_JSON_H_
