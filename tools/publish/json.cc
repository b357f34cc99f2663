/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and quotes text for writers.
 * parseJson runs one Reader over the text; value looks at the first byte and hands over to the
 * method for that kind, and array and object call value again for what they hold. They all share
 * one position, pos_, which only moves forward and never passes the end of the text. A method that
 * fails just returns false; document alone writes the message, from where pos_ stopped.
 */
#include "tools/publish/json.h"

#include <cstdio>

namespace urlskip::publish {
namespace {

// Bounds the recursion of value, array and object, so that deeply nested input is refused before
// it can exhaust the stack.
constexpr int kMaxDepth = 16;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool document(JsonValue* out, std::string* error) {
    // The comma operator skips trailing white space before the end test, so text left after the
    // value, as in "1 2", is an error.
    if (!value(out, 0) || (skipSpace(), pos_ != text_.size())) {
      *error = "not valid JSON at byte " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which cannot equal word. On a mismatch pos_ stays
    // put, so the caller can try another word.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(JsonValue* out, int depth) {
    if (depth > kMaxDepth) return false;
    skipSpace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out->kind = JsonValue::Kind::kString;
      return string(&out->text);
    }
    if (c == 't' || c == 'f') {
      out->kind = JsonValue::Kind::kBool;
      out->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->kind = JsonValue::Kind::kNull;
      return literal("null");
    }
    // Every other first byte ends up here, and number refuses it unless it is a digit.
    return number(out);
  }

  bool number(JsonValue* out) {
    const size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, so value * 10 + digit never exceeds 2^63-1: after
      // 922337203685477580 a 7 is accepted and an 8 refused.
      if (value > (uint64_t{INT64_MAX} - digit) / 10) return false;
      value = value * 10 + digit;
      ++pos_;
    }
    // No digits (as for "-1") or a leading zero ("07") fails. In "1.5" the reading stops at the
    // dot, which the caller then refuses.
    if (pos_ == start || (text_[start] == '0' && pos_ - start > 1)) return false;
    out->kind = JsonValue::Kind::kNumber;
    out->number = value;
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Puts the code in one to four bytes, with six bits in each continuation byte: 0xE9 becomes 0xC3
  // 0xA9.
  void appendUtf8(std::string* out, uint32_t code) {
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

  bool hex4(uint32_t* code) {
    if (pos_ + 4 > text_.size()) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexDigit(text_[pos_++]);
      if (digit < 0) return false;
      *code = *code << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  bool string(std::string* out) {
    ++pos_;  // the opening quote
    out->clear();
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!hex4(&code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          appendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool array(JsonValue* out, int depth) {
    ++pos_;
    out->kind = JsonValue::Kind::kArray;
    skipSpace();
    if (literal("]")) return true;
    for (;;) {
      out->items.emplace_back();
      // After a comma another value must follow, so "[1,]" fails in number at the bracket.
      if (!value(&out->items.back(), depth + 1)) return false;
      skipSpace();
      if (literal("]")) return true;
      if (!literal(",")) return false;
    }
  }

  bool object(JsonValue* out, int depth) {
    ++pos_;
    out->kind = JsonValue::Kind::kObject;
    skipSpace();
    if (literal("}")) return true;
    for (;;) {
      skipSpace();
      std::string name;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !string(&name)) return false;
      skipSpace();
      if (!literal(":")) return false;
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      // emplace does not replace, so a repeated name is refused rather than one of its values
      // silently winning.
      if (!out->members.emplace(std::move(name), std::move(member)).second) return false;
      skipSpace();
      if (literal("}")) return true;
      if (!literal(",")) return false;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  if (kind != Kind::kObject) return nullptr;
  const auto found = members.find(std::string(name));
  return found == members.end() ? nullptr : &found->second;
}

bool parseJson(std::string_view text, JsonValue* out, std::string* error) {
  *out = JsonValue();
  return Reader(text).document(out, error);
}

void appendJsonQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace urlskip::publish
