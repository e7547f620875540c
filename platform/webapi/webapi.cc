#include "webapi/webapi.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>

#include "webapi/strict_json.h"

namespace KOVA {
namespace {

// Nesting of arrays and objects that an array parameter's text may have: as deep as the
// general reader goes by default, which the store takes back too.
constexpr int kMaxArrayTextDepth = 1000;

template <typename T, typename Validator>
APIParameter<T> Checked(T value, Validator validator) {
  if (validator != nullptr && !validator(value)) return APIParameter<T>::Wrong();
  return APIParameter<T>::Valid(std::move(value));
}

// Form and query encodings carry an array as its JSON text, read as strictly as a request.
bool ParseArrayText(const std::string& text, Json::Value* out) {
  std::string reason;
  if (!CheckStrictJson(text, kMaxArrayTextDepth, &reason)) return false;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = kMaxArrayTextDepth + 1;  // the check above holds the limit
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr)) return false;
  } catch (const Json::Exception&) {
    return false;  // nested deeper than the reader allows: not an array we can read
  }
  if (!parsed.isArray()) return false;
  *out = std::move(parsed);
  return true;
}

APIParameter<Json::Value> ReadArray(const Json::Value* found, bool required,
                                    APIRequest::JsonValidator validator) {
  if (found == nullptr) return APIParameter<Json::Value>::Missing(required);
  if (found->isArray()) return Checked(*found, validator);
  Json::Value parsed;
  if (found->isString() && ParseArrayText(found->asString(), &parsed)) {
    return Checked(std::move(parsed), validator);
  }
  return APIParameter<Json::Value>::Wrong();
}

const Json::Value* FindMember(const Json::Value& object, const std::string& name) {
  if (!object.isObject()) return nullptr;
  return object.find(name.data(), name.data() + name.size());
}

}  // namespace

APIParameter<std::string> APIParameterFactoryBasicImpl<std::string>::FromJson(
    const Json::Value& object, const std::string& name, PARAM_NECESSITY necessity,
    Validator validator) {
  const Json::Value* found = FindMember(object, name);
  if (found == nullptr) return APIParameter<std::string>::Missing(necessity != PARAM_OPTIONAL);
  if (!found->isString()) return APIParameter<std::string>::Wrong();
  return Checked(found->asString(), validator);
}

APIRequest::APIRequest(unsigned int login_uid, std::string session_id, std::string login_user_name,
                       Json::Value params)
    : login_uid_(login_uid),
      session_id_(std::move(session_id)),
      login_user_name_(std::move(login_user_name)),
      params_(std::move(params)) {}

const Json::Value* APIRequest::Find(const std::string& name) const {
  return FindMember(params_, name);
}

APIParameter<std::string> APIRequest::GetAndCheckString(const std::string& name,
                                                        PARAM_NECESSITY necessity,
                                                        StringValidator validator) const {
  const Json::Value* found = Find(name);
  if (found == nullptr) return APIParameter<std::string>::Missing(necessity != PARAM_OPTIONAL);
  if (!found->isString()) return APIParameter<std::string>::Wrong();
  return Checked(found->asString(), validator);
}

APIParameter<Json::Value> APIRequest::GetAndCheckArray(const std::string& name,
                                                       PARAM_NECESSITY necessity,
                                                       JsonValidator validator) const {
  return ReadArray(Find(name), necessity != PARAM_OPTIONAL, validator);
}

APIParameter<Json::Value> APIRequest::GetAndCheckUnitArray(const std::string& name,
                                                           PARAM_NECESSITY necessity,
                                                           JsonValidator validator) const {
  return ReadArray(Find(name), necessity != PARAM_OPTIONAL, validator);
}

namespace {

// The stream the writer writes into, appending to a string of the caller's without a copy in
// between.
class AppendToString : public std::streambuf {
 public:
  void Into(std::string* target) { target_ = target; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    target_->push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    target_->append(text, static_cast<size_t>(size));
    return size;
  }

 private:
  std::string* target_ = nullptr;
};

// Appends the compact text of `value` to `line`. The writer and its stream are kept per thread:
// building them for every response would cost more than writing a small one.
void AppendCompact(const Json::Value& value, std::string* line) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return b;
  }();
  thread_local const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  thread_local AppendToString sink;
  thread_local std::ostream out(&sink);
  sink.Into(line);
  out.clear();
  writer->write(value, &out);
  sink.Into(nullptr);
  // The stream swallows what the string throws (it can only run out of memory): a line cut
  // short must not go out as an answer.
  if (!out) throw std::bad_alloc();
}

// Written by hand around the values so that "success" always leads the line.
std::string ErrorLine(int code, const Json::Value& detail) {
  std::string line =
      "{\"success\":false,\"error\":{\"code\":" + std::to_string(code) + ",\"detail\":";
  AppendCompact(detail, &line);
  return line + "}}";
}

// The wire form does not tell signed from unsigned; the values modules send are counts and ids,
// so a non-negative integer comes back unsigned.
void UnsignedWhereNonNegative(Json::Value* value) {
  if (value->type() == Json::intValue && value->asLargestInt() >= 0) {
    *value = Json::Value(value->asLargestUInt());
  } else if (value->isArray() || value->isObject()) {
    for (Json::Value& member : *value) UnsignedWhereNonNegative(&member);
  }
}

}  // namespace

void APIResponse::SetSuccess(const Json::Value& data) {
  std::string line = "{\"success\":true,\"data\":";
  AppendCompact(data, &line);
  line += '}';
  state_ = State::kSuccess;
  code_ = 0;
  line_ = std::move(line);
  decoded_ready_ = false;
  decoded_ = Json::Value();
  if (on_success_) on_success_(*this);
}

void APIResponse::SetError(int code, const Json::Value& detail) {
  line_ = ErrorLine(code, detail);
  state_ = State::kError;
  code_ = code;
  decoded_ready_ = false;
  decoded_ = Json::Value();
}

const Json::Value& APIResponse::Decoded() const {
  if (!decoded_ready_) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Deeper than any request may nest (the reader's default), and than the envelope around it.
    builder["stackLimit"] = 10000;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value whole;
    if (!reader->parse(line_.data(), line_.data() + line_.size(), &whole, nullptr)) {
      throw std::logic_error("response line that does not decode");
    }
    UnsignedWhereNonNegative(&whole);
    decoded_ = std::move(whole);
    decoded_ready_ = true;
  }
  return decoded_;
}

const Json::Value& APIResponse::GetData() const {
  static const Json::Value null;
  return state_ == State::kSuccess ? Decoded()["data"] : null;
}

const Json::Value& APIResponse::GetDetail() const {
  static const Json::Value null;
  return state_ == State::kError ? Decoded()["error"]["detail"] : null;
}

}  // namespace KOVA
