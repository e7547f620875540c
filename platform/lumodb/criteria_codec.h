// The text form of a bookmark's criteria in the store: compact JSON, UTF-8 kept as it is.
#ifndef PLATFORM_LUMODB_CRITERIA_CODEC_H_
#define PLATFORM_LUMODB_CRITERIA_CODEC_H_

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace kovalumo::db::internal {

std::string EncodeCriteria(const Json::Value& criteria);

// Reads criteria back; one decoder serves any number of texts, in one thread. ThreadDecoder()
// keeps one per thread, so that a call builds no reader of its own.
class CriteriaDecoder {
 public:
  CriteriaDecoder();
  ~CriteriaDecoder();
  CriteriaDecoder(const CriteriaDecoder&) = delete;
  CriteriaDecoder& operator=(const CriteriaDecoder&) = delete;

  // True, with the value in `out`, when [begin, end) is one JSON value and nothing else.
  bool Decode(const char* begin, const char* end, Json::Value* out);

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

CriteriaDecoder& ThreadDecoder();

}  // namespace kovalumo::db::internal

#endif  // PLATFORM_LUMODB_CRITERIA_CODEC_H_
