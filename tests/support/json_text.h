// Compact JSON text of a value, for comparing values and for printing them in a failure.
#ifndef TESTS_SUPPORT_JSON_TEXT_H_
#define TESTS_SUPPORT_JSON_TEXT_H_

#include <json/value.h>
#include <json/writer.h>

#include <string>

namespace testing_support {

// Raw bytes kept: two values print alike exactly when they hold the same data, numbers compared
// by value whatever their JSON type (Json::Value's own == tells an int 0 from an unsigned 0).
inline std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_JSON_TEXT_H_
