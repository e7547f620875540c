/*
 * Walks the text once, left to right, by recursive descent, building no value tree. The grammar
 * methods share one cursor, at_: each is entered with it on the first byte of its construct and
 * leaves it just past the last byte on success. A method that fails writes reason_ and returns
 * false, and its callers return at once, so the first failure is the one reported. Only member
 * names are decoded, since repeats must be found by value.
 */
#include "webapi/strict_json.h"

#include <set>

namespace KOVA {
namespace {

// A repeated name is quoted up to this many bytes in a reason.
constexpr size_t kLongestShownName = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `code` must not be a surrogate; String refuses those first. U+00E9 becomes C3 A9: 0xC0 | 3, then
// 0x80 | 0x29.
void AppendUtf8(unsigned code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Takes a long so that the -1 of CodeUnit can be passed in and falls outside both ranges.
bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

constexpr char kLoneSurrogate[] = "a \\u escape of a surrogate without its pair";

// A name as a reason may quote it, cut at a character boundary so that the reason stays UTF-8.
std::string ShownName(const std::string& name) {
  if (name.size() <= kLongestShownName) return name;
  // The name is longer than 64 bytes here, so name[cut] exists. With a three-byte character
  // starting at index 63, name[64] is a continuation byte, cut drops to 63 and the whole character
  // is left out.
  size_t cut = kLongestShownName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

class Checker {
 public:
  Checker(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  // Good for one call per object, as at_ is not rewound. `*reason` is written only on failure.
  bool Check(std::string* reason) {
    SkipSpace();
    if (Starts("\xEF\xBB\xBF")) {
      Fail("a byte order mark");
    } else if (at_ == text_.size()) {
      reason_ = "no value";
    } else if (Value(1)) {
      SkipSpace();
      if (at_ == text_.size()) return true;
      Fail(Starts("/") ? "a comment after the value" : "text after the value");
    }
    *reason = reason_;
    return false;
  }

 private:
  bool Fail(const std::string& what) {
    // Positions count from 1: a fault at the very first byte, at_ 0, is "at byte 1".
    reason_ = what + " at byte " + std::to_string(at_ + 1);
    return false;
  }
  bool FailEnd(const std::string& what) {
    reason_ = "the text ends " + what;
    return false;
  }
  // Relies on at_ never passing text_.size(), where substr would throw. At the end itself the view
  // is empty and no prefix matches, so callers need no bounds check of their own.
  bool Starts(std::string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }

  void SkipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  // What stands where a value, a name or a separator was expected instead.
  bool Unexpected(const char* expected) {
    if (at_ == text_.size()) return FailEnd(std::string("where ") + expected + " belongs");
    if (Starts("//") || Starts("/*")) return Fail("a comment");
    return Fail(std::string("a character where ") + expected + " belongs");
  }

  bool Value(int depth) {
    if (at_ == text_.size()) return Unexpected("a value");
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') return String(nullptr);
    if (c == '-' || IsDigit(c)) return Number();
    // What follows a literal is left to the caller: in "nullx" the literal passes, then Check
    // reports text after the value at byte 5.
    for (const std::string_view literal : {"true", "false", "null"}) {
      if (Starts(literal)) {
        at_ += literal.size();
        return true;
      }
    }
    return Unexpected("a value");
  }

  // The outermost value has depth 1, and only arrays and objects ask. With a limit of 2, "[[1]]"
  // passes and "[[[" fails at the third bracket. This also bounds the recursion.
  bool Nest(int depth) {
    if (depth <= max_depth_) return true;
    reason_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }

  bool Object(int depth) {
    if (!Nest(depth)) return false;
    ++at_;
    // One set per object, so a nested object may reuse a name of the one around it.
    std::set<std::string> names;
    SkipSpace();
    if (Starts("}")) {
      ++at_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!Starts("\"")) return Unexpected("a member name");
      std::string name;
      if (!String(&name)) return false;
      // `kept` points at the element in the set whether or not the insertion took place, so the
      // reason never reads the moved-from `name`.
      const auto [kept, added] = names.insert(std::move(name));
      if (!added) {
        reason_ = "member \"" + ShownName(*kept) + "\" given twice in one object";
        return false;
      }
      SkipSpace();
      if (!Starts(":")) return Unexpected("':' after a member name");
      ++at_;
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Starts("}")) {
        ++at_;
        return true;
      }
      if (!Starts(",")) return Unexpected("',' or '}'");
      // After a comma the loop demands another name, so {"a":1,} is refused at byte 8; the empty
      // object is accepted only before the loop.
      ++at_;
    }
  }

  bool Array(int depth) {
    if (!Nest(depth)) return false;
    ++at_;
    SkipSpace();
    // The only place where "]" may stand without a value before it; "[1,]" reaches Value at the
    // bracket and fails.
    if (Starts("]")) {
      ++at_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Starts("]")) {
        ++at_;
        return true;
      }
      if (!Starts(",")) return Unexpected("',' or ']'");
      ++at_;
    }
  }

  // Four hex digits after "\u", as a code unit; -1 when they are not there.
  long CodeUnit(size_t at) const {
    // `at` must not exceed the text's size, or the unsigned subtraction would wrap. Both calls in
    // String have already seen the bytes before it.
    if (text_.size() - at < 4) return -1;
    long unit = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int digit = HexDigit(text_[at + i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // A string at at_ (the opening quote). With `decoded`, stores its value.
  bool String(std::string* decoded) {
    ++at_;
    for (;;) {
      if (at_ == text_.size()) return FailEnd("inside a string");
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative and be
      // refused as control characters.
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("a control character not escaped in a string");
      if (c != '\\') {
        if (decoded != nullptr) decoded->push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      if (at_ + 1 == text_.size()) return FailEnd("inside a string");
      const char escape = text_[at_ + 1];
      static constexpr std::string_view kSimple = "\"\\/bfnrt";
      // Runs parallel to kSimple: 'n' is found at index 5, and index 5 here is a line feed. The
      // two must keep the same order.
      static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
      const size_t simple = kSimple.find(escape);
      if (simple != std::string_view::npos) {
        if (decoded != nullptr) decoded->push_back(kMeaning[simple]);
        at_ += 2;
        continue;
      }
      if (escape != 'u') return Fail("an escape that JSON does not have");
      const long unit = CodeUnit(at_ + 2);
      if (unit < 0) return Fail("a \\u escape without four hex digits");
      // A surrogate names a character only as the first of a pair; alone, it would decode into
      // bytes that no UTF-8 reader takes, and the value could never be written back.
      if (IsLowSurrogate(unit)) return Fail(kLoneSurrogate);
      unsigned code = static_cast<unsigned>(unit);
      if (IsHighSurrogate(unit)) {
        const long next = text_.substr(at_ + 6, 2) == "\\u" ? CodeUnit(at_ + 8) : -1;
        if (!IsLowSurrogate(next)) return Fail(kLoneSurrogate);
        code = 0x10000 + ((code - 0xD800) << 10) + static_cast<unsigned>(next - 0xDC00);
        at_ += 6;
      }
      at_ += 6;
      if (decoded != nullptr) AppendUtf8(code, decoded);
    }
  }

  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    return at_ > start;
  }

  // A malformed number is reported at its first byte.
  bool Number() {
    const size_t start = at_;
    const auto fail = [&](const char* what) {
      // Rewinds before Fail, which takes the position from at_.
      at_ = start;
      return Fail(what);
    };
    if (Starts("-")) ++at_;
    // A zero must be the whole integer part, so Digits is not run after it: "0.5" goes on to the
    // fraction, "01" is refused.
    if (Starts("0")) {
      ++at_;
      if (at_ < text_.size() && IsDigit(text_[at_])) return fail("a number with a leading zero");
    } else if (!Digits()) {
      return fail("a number without digits");
    }
    if (Starts(".")) {
      ++at_;
      if (!Digits()) return fail("a number without digits after its decimal point");
    }
    if (Starts("e") || Starts("E")) {
      ++at_;
      if (Starts("+") || Starts("-")) ++at_;
      if (!Digits()) return fail("a number without digits in its exponent");
    }
    return true;
  }

  // A view, not a copy: the caller's bytes must outlive the Checker.
  std::string_view text_;
  int max_depth_;
  size_t at_ = 0;
  std::string reason_;
};

}  // namespace

bool CheckStrictJson(std::string_view text, int max_depth, std::string* reason) {
  return Checker(text, max_depth).Check(reason);
}

}  // namespace KOVA
