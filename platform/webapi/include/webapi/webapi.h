// Web-API host framework: the request, response and parameter holders that a host hands to the
// API modules it loads, and the table records through which it finds their methods.
//
// Thread safety: objects are not shared between threads; distinct objects may be used in
// distinct threads at once.
#ifndef WEBAPI_WEBAPI_H_
#define WEBAPI_WEBAPI_H_

#include <json/value.h>

#include <functional>
#include <string>
#include <utility>

namespace KOVA {

// Necessity of a member read from a JSON object with APIParameterFactoryBasicImpl::FromJson.
enum PARAM_NECESSITY {
  // The member must be present: a missing member is invalid and not set.
  PARAM_REQUIRED = 0,
  // The member may be absent: a missing member is neither set nor invalid, so an element
  // without it passes; a present member of the wrong type is still invalid.
  PARAM_OPTIONAL = 1,
};

// The outcome of reading one parameter. A holder has a value when it is set and not invalid.
template <typename T>
class APIParameter {
 public:
  APIParameter() = default;
  APIParameter(const APIParameter&) = default;
  APIParameter& operator=(const APIParameter&) = default;
  ~APIParameter() = default;

  // True when the request (or, for FromJson, the object) carries the parameter at all.
  bool IsSet() const { return set_; }
  // True when the parameter is missing though required, or present with a value of the wrong
  // type or refused by the validator.
  bool IsInvalid() const { return invalid_; }
  // The value; a default-constructed T (an empty string, a null JSON value) when there is none.
  const T& Get() const { return value_; }
  // The value, or `fallback` when the holder has none. The reference may be `fallback` itself.
  const T& Get(const T& fallback) const { return HasValue() ? value_ : fallback; }

  static APIParameter Missing(bool required) { return APIParameter(false, required, T()); }
  static APIParameter Wrong() { return APIParameter(true, true, T()); }
  static APIParameter Valid(T value) { return APIParameter(true, false, std::move(value)); }

 private:
  APIParameter(bool set, bool invalid, T value)
      : set_(set), invalid_(invalid), value_(std::move(value)) {}
  bool HasValue() const { return set_ && !invalid_; }

  bool set_ = false;
  bool invalid_ = false;
  T value_{};
};

template <typename T>
class APIParameterFactoryBasicImpl;

template <>
class APIParameterFactoryBasicImpl<std::string> {
 public:
  using Validator = bool (*)(const std::string&);
  // Reads member `name` of `object` as a string. A non-object `object` has no members: the result
  // is the same as for a missing member. Never throws but for allocation failure.
  static APIParameter<std::string> FromJson(const Json::Value& object, const std::string& name,
                                            PARAM_NECESSITY necessity, Validator validator);
};

// One call's request: the caller's login identity and the call's parameters, a JSON object.
class APIRequest {
 public:
  // Necessity of a request parameter.
  enum PARAM_NECESSITY {
    // A missing parameter comes back invalid and not set.
    PARAM_REQUIRED = 0,
    // A missing parameter comes back neither set nor invalid.
    PARAM_OPTIONAL = 1,
  };
  using StringValidator = bool (*)(const std::string&);
  using JsonValidator = bool (*)(const Json::Value&);

  // `params` should be an object; any other value is treated as an object without members.
  APIRequest(unsigned int login_uid, std::string session_id, std::string login_user_name,
             Json::Value params);

  unsigned int GetLoginUID() const { return login_uid_; }
  std::string GetSessionID() const { return session_id_; }
  std::string GetLoginUserName() const { return login_user_name_; }
  const Json::Value& GetParams() const { return params_; }

  // A JSON string. A non-null validator that refuses the value makes it invalid.
  APIParameter<std::string> GetAndCheckString(const std::string& name, PARAM_NECESSITY necessity,
                                              StringValidator validator) const;
  // A JSON array, or a string holding the JSON text of an array (form and query encodings carry
  // arrays that way); the holder then has the parsed array.
  APIParameter<Json::Value> GetAndCheckArray(const std::string& name, PARAM_NECESSITY necessity,
                                             JsonValidator validator) const;
  // An array of units: accepts exactly what GetAndCheckArray accepts, and nothing more, so that a
  // value a check lets through is never refused when the method reads it as an array.
  APIParameter<Json::Value> GetAndCheckUnitArray(const std::string& name, PARAM_NECESSITY necessity,
                                                 JsonValidator validator) const;

 private:
  const Json::Value* Find(const std::string& name) const;

  unsigned int login_uid_;
  std::string session_id_;
  std::string login_user_name_;
  Json::Value params_;
};

// One call's outcome as the module leaves it: nothing yet, success data, or an error code with a
// detail. A later Set call replaces an earlier one. The response keeps its outcome only in the
// form the host sends: the Set calls encode their value at once and keep no copy of it, so a
// large result is never held twice.
class APIResponse {
 public:
  enum class State { kEmpty, kSuccess, kError };
  // Told of a success as soon as it is set, with the response already encoded.
  using SuccessListener = std::function<void(const APIResponse&)>;

  // Encodes `data` as the success, then calls the listener, if any: a host may send the
  // response there, before the module goes on (a module forks after its success).
  void SetSuccess(const Json::Value& data);
  void SetError(int code, const Json::Value& detail);

  State GetState() const { return state_; }
  // Success data (kSuccess) or error detail (kError), null otherwise: decoded from the encoded
  // line on first use, for tools and tests; a host sends Encode() and never needs these.
  const Json::Value& GetData() const;
  const Json::Value& GetDetail() const;
  int GetErrorCode() const { return code_; }

  // The wire form, one line without a newline: {"success":true,"data":DATA} or
  // {"success":false,"error":{"code":N,"detail":DETAIL}}. An empty response encodes as an error
  // with code 0 and a null detail, which no module writes. Valid until the next Set call.
  const std::string& Encode() const { return line_; }

  // Installs the listener of every later SetSuccess (empty for none), replacing the one before.
  // It runs inside the module's call: it must not throw, and the module's identity is in force.
  void OnSuccess(SuccessListener listener) { on_success_ = std::move(listener); }

 private:
  const Json::Value& Decoded() const;

  State state_ = State::kEmpty;
  int code_ = 0;
  std::string line_ = "{\"success\":false,\"error\":{\"code\":0,\"detail\":null}}";
  mutable bool decoded_ready_ = false;
  mutable Json::Value decoded_;  // the value of line_ once decoded
  SuccessListener on_success_;
};

using APIHandler = void (*)(APIRequest*, APIResponse*);
using APICheck = bool (*)(APIRequest*, APIResponse*);

}  // namespace KOVA

// The records of a module's method and check tables, read by the host. Each table ends with a
// record whose fields are all zero.
struct APITableEntry {
  const char* api;
  int version;
  const char* method;
  KOVA::APIHandler handler;
};

struct APICheckTableEntry {
  const char* api;
  int version;
  const char* method;
  KOVA::APICheck check;
  int reserved1;  // 0 in every record
  int reserved2;  // 0 in every record
};

#endif  // WEBAPI_WEBAPI_H_
