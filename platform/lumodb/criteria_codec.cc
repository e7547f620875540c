#include "criteria_codec.h"

#include <json/writer.h>

namespace kovalumo::db::internal {
namespace {

Json::StreamWriterBuilder MakeWriterBuilder() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return builder;
}

Json::CharReaderBuilder MakeReaderBuilder() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  return builder;
}

}  // namespace

std::string EncodeCriteria(const Json::Value& criteria) {
  static const Json::StreamWriterBuilder builder = MakeWriterBuilder();
  return Json::writeString(builder, criteria);
}

CriteriaDecoder::CriteriaDecoder() {
  static const Json::CharReaderBuilder builder = MakeReaderBuilder();
  reader_.reset(builder.newCharReader());
}

CriteriaDecoder::~CriteriaDecoder() = default;

bool CriteriaDecoder::Decode(const char* begin, const char* end, Json::Value* out) {
  try {
    return reader_->parse(begin, end, out, nullptr);
  } catch (const Json::Exception&) {
    return false;  // nested deeper than the reader's limit
  }
}

}  // namespace kovalumo::db::internal
