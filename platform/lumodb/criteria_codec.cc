#include "criteria_codec.h"

#include <json/writer.h>

#include <sstream>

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

// The writer and its stream are kept per thread: building them for each value would cost more
// than writing a bookmark's criteria.
std::string EncodeCriteria(const Json::Value& criteria) {
  static const Json::StreamWriterBuilder builder = MakeWriterBuilder();
  thread_local const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  thread_local std::ostringstream text;
  text.str(std::string());
  text.clear();
  writer->write(criteria, &text);
  return text.str();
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

CriteriaDecoder& ThreadDecoder() {
  thread_local CriteriaDecoder decoder;
  return decoder;
}

}  // namespace kovalumo::db::internal
