#pragma once
// A small reader of the JSON report ovhost prints, and the text forms the
// module tests compare against: each value written as the host's scripting
// tools print it (lists "[1, 2]", strings 'quoted' inside lists, True and
// False, floats in their shortest round-trip form).
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zrk_test {

struct Json {
  enum Kind { Null, Bool, Int, Float, Str, Arr, Obj } kind = Null;
  bool b = false;
  long long i = 0;
  double f = 0.0;
  std::string s;
  std::vector<Json> a;
  std::vector<std::pair<std::string, Json>> o;

  const Json* find(const std::string& key) const {
    for (const auto& kv : o)
      if (kv.first == key) return &kv.second;
    return nullptr;
  }
  bool has(const std::string& key) const { return find(key) != nullptr; }
  // A missing member or element reads as null, so a test compares a wrong text.
  const Json& operator[](const std::string& key) const {
    const Json* v = find(key);
    return v ? *v : none();
  }
  const Json& operator[](const char* key) const { return (*this)[std::string(key)]; }
  const Json& operator[](size_t k) const { return k < a.size() ? a[k] : none(); }
  const Json& operator[](int k) const { return k >= 0 ? (*this)[(size_t)k] : none(); }
  size_t size() const { return kind == Obj ? o.size() : kind == Str ? s.size() : a.size(); }
  double num() const { return kind == Int ? (double)i : kind == Float ? f : kind == Bool ? b : 0.0; }
  bool is_null() const { return kind == Null; }

  static const Json& none() {
    static const Json n;
    return n;
  }
};

namespace json_detail {

struct Reader {
  const char* p;
  const char* end;
  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool lit(const char* w) {
    const size_t n = strlen(w);
    if ((size_t)(end - p) < n || memcmp(p, w, n) != 0) return false;
    p += n;
    return true;
  }
  static void utf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back((char)cp);
    } else if (cp < 0x800) {
      out->push_back((char)(0xC0 | (cp >> 6)));
      out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back((char)(0xE0 | (cp >> 12)));
      out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
      out->push_back((char)(0xF0 | (cp >> 18)));
      out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back((char)(0x80 | (cp & 0x3F)));
    }
  }
  bool hex4(unsigned* v) {
    if (end - p < 4) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = *p++;
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= (unsigned)(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= (unsigned)(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= (unsigned)(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool str(std::string* out) {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end && *p != '"') {
      if (*p != '\\') {
        out->push_back(*p++);
        continue;
      }
      if (++p >= end) return false;
      const char c = *p++;
      switch (c) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          unsigned cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            p += 2;
            unsigned lo;
            if (!hex4(&lo)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8(cp, out);
          break;
        }
        default: out->push_back(c);
      }
    }
    if (p >= end) return false;
    ++p;
    return true;
  }
  bool value(Json* v, int depth) {
    if (depth > 64) return false;
    ws();
    if (p >= end) return false;
    if (*p == '{') {
      ++p;
      v->kind = Json::Obj;
      ws();
      if (p < end && *p == '}') return ++p, true;
      for (;;) {
        ws();
        std::pair<std::string, Json> kv;
        if (!str(&kv.first)) return false;
        ws();
        if (p >= end || *p++ != ':') return false;
        if (!value(&kv.second, depth + 1)) return false;
        v->o.push_back(std::move(kv));
        ws();
        if (p < end && *p == ',') { ++p; continue; }
        if (p < end && *p == '}') return ++p, true;
        return false;
      }
    }
    if (*p == '[') {
      ++p;
      v->kind = Json::Arr;
      ws();
      if (p < end && *p == ']') return ++p, true;
      for (;;) {
        Json e;
        if (!value(&e, depth + 1)) return false;
        v->a.push_back(std::move(e));
        ws();
        if (p < end && *p == ',') { ++p; continue; }
        if (p < end && *p == ']') return ++p, true;
        return false;
      }
    }
    if (*p == '"') {
      v->kind = Json::Str;
      return str(&v->s);
    }
    if (lit("true")) return v->kind = Json::Bool, v->b = true, true;
    if (lit("false")) return v->kind = Json::Bool, v->b = false, true;
    if (lit("null")) return v->kind = Json::Null, true;
    const char* q = p;
    bool real = false;
    if (q < end && *q == '-') ++q;
    while (q < end && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' ||
                       *q == '+' || *q == '-')) {
      real = real || *q == '.' || *q == 'e' || *q == 'E';
      ++q;
    }
    if (q == p) return false;
    const std::string text(p, q);
    p = q;
    char* stop = nullptr;
    if (real) {
      v->kind = Json::Float;
      v->f = strtod(text.c_str(), &stop);
    } else {
      v->kind = Json::Int;
      v->i = strtoll(text.c_str(), &stop, 10);
    }
    return stop && *stop == '\0';
  }
};

}  // namespace json_detail

// The whole text as one value (trailing blanks allowed); false on a syntax error.
inline bool ParseJson(const std::string& text, Json* out) {
  *out = Json();
  json_detail::Reader r{text.data(), text.data() + text.size()};
  if (!r.value(out, 0)) return false;
  r.ws();
  return r.p == r.end;
}

// Shortest digits that read back to the same double, written fixed between
// 1e-4 and 1e16 and with an exponent of at least two digits elsewhere.
inline std::string PyFloat(double v) {
  if (isnan(v)) return "nan";
  if (isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0.0) return signbit(v) ? "-0.0" : "0.0";
  char buf[40];
  int prec = 1;
  for (; prec <= 17; ++prec) {
    snprintf(buf, sizeof(buf), "%.*e", prec - 1, v);
    if (strtod(buf, nullptr) == v) break;
  }
  // buf: [-]d.ddde[+-]xx
  std::string t(buf);
  const bool neg = t[0] == '-';
  if (neg) t.erase(0, 1);
  const size_t e = t.find('e');
  const int exp10 = atoi(t.c_str() + e + 1);
  std::string digits;
  for (size_t k = 0; k < e; ++k)
    if (t[k] != '.') digits.push_back(t[k]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp10 >= -4 && exp10 < 16) {
    if (exp10 < 0) {
      out = "0." + std::string((size_t)(-exp10 - 1), '0') + digits;
    } else if ((size_t)exp10 + 1 >= digits.size()) {
      out = digits + std::string((size_t)exp10 + 1 - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, (size_t)exp10 + 1) + "." + digits.substr((size_t)exp10 + 1);
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ex[16];
    snprintf(ex, sizeof(ex), "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    out += ex;
  }
  return neg ? "-" + out : out;
}

// Rounding to an integer, halves to even.
inline long long PyRound(double v) { return (long long)nearbyint(v); }
// Rounding to nd decimals, correctly rounded, as a float text.
inline std::string PyRound(double v, int nd) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.*f", nd, v);
  return PyFloat(strtod(buf, nullptr));
}
// round(v, nd) of a parsed number: an integer stays an integer.
inline std::string PyRound(const Json& v, int nd) {
  return v.kind == Json::Int ? std::to_string(v.i) : PyRound(v.num(), nd);
}
// '%.<nd>f' % v
inline std::string PyFixed(double v, int nd) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.*f", nd, v);
  return buf;
}

inline std::string PyQuote(const std::string& s) {
  const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  const char q = dq ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == '\\' || c == q) out.push_back('\\');
    if (c == '\n' || c == '\t' || c == '\r') {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
      continue;
    }
    const unsigned char u = (unsigned char)c;
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", u);
      out += hex;
      continue;
    }
    out.push_back(c);
  }
  out.push_back(q);
  return out;
}

inline std::string PyRepr(const Json& v) {
  switch (v.kind) {
    case Json::Null: return "None";
    case Json::Bool: return v.b ? "True" : "False";
    case Json::Int: return std::to_string(v.i);
    case Json::Float: return PyFloat(v.f);
    case Json::Str: return PyQuote(v.s);
    case Json::Arr: {
      std::string out = "[";
      for (size_t k = 0; k < v.a.size(); ++k) out += (k ? ", " : "") + PyRepr(v.a[k]);
      return out + "]";
    }
    case Json::Obj: {
      std::string out = "{";
      for (size_t k = 0; k < v.o.size(); ++k)
        out += (k ? ", " : "") + PyQuote(v.o[k].first) + ": " + PyRepr(v.o[k].second);
      return out + "}";
    }
  }
  return "";
}

// A value printed on its own: strings without quotes.
inline std::string PyStr(const Json& v) { return v.kind == Json::Str ? v.s : PyRepr(v); }
inline std::string PyStr(const std::string& s) { return s; }
inline std::string PyStr(const char* s) { return s; }
inline std::string PyStr(bool b) { return b ? "True" : "False"; }
inline std::string PyStr(long long n) { return std::to_string(n); }
inline std::string PyStr(int n) { return std::to_string(n); }
inline std::string PyStr(size_t n) { return std::to_string(n); }

// Several values printed on one line, space-separated.
inline std::string PyLine(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}
// Texts already in their printed form, as a list "[a, b]".
inline std::string PyList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + items[k];
  return out + "]";
}

// Equality of parsed values: members in any order, 1 equal to 1.0.
inline bool JsonEqual(const Json& x, const Json& y) {
  const bool xn = x.kind == Json::Int || x.kind == Json::Float || x.kind == Json::Bool;
  const bool yn = y.kind == Json::Int || y.kind == Json::Float || y.kind == Json::Bool;
  if (xn && yn) return x.num() == y.num();
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case Json::Null: return true;
    case Json::Str: return x.s == y.s;
    case Json::Arr:
      if (x.a.size() != y.a.size()) return false;
      for (size_t k = 0; k < x.a.size(); ++k)
        if (!JsonEqual(x.a[k], y.a[k])) return false;
      return true;
    case Json::Obj:
      if (x.o.size() != y.o.size()) return false;
      for (const auto& kv : x.o) {
        const Json* other = y.find(kv.first);
        if (!other || !JsonEqual(kv.second, *other)) return false;
      }
      return true;
    default: return false;
  }
}

// The first n elements of a list, printed as a list (a slice [:n]).
inline std::string PyHead(const Json& list, size_t n) {
  std::vector<std::string> items;
  for (size_t k = 0; k < list.a.size() && k < n; ++k) items.push_back(PyRepr(list.a[k]));
  return PyList(items);
}

// The distinct elements of a list in ascending order (numbers by value,
// strings by code point), each printed.
inline std::vector<std::string> PySortedUnique(const Json& list) {
  std::vector<const Json*> v;
  for (const Json& e : list.a) {
    bool seen = false;
    for (const Json* u : v) seen = seen || JsonEqual(*u, e);
    if (!seen) v.push_back(&e);
  }
  for (size_t k = 1; k < v.size(); ++k)
    for (size_t j = k; j > 0; --j) {
      const Json& x = *v[j - 1];
      const Json& y = *v[j];
      const bool swap = x.kind == Json::Str && y.kind == Json::Str ? y.s < x.s : y.num() < x.num();
      if (!swap) break;
      std::swap(v[j - 1], v[j]);
    }
  std::vector<std::string> out;
  for (const Json* e : v) out.push_back(PyRepr(*e));
  return out;
}
// sorted(set(list))
inline std::string PySorted(const Json& list) { return PyList(PySortedUnique(list)); }
// Texts already in their printed form, as a set "{a, b}".
inline std::string PySet(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t k = 0; k < items.size(); ++k) out += (k ? ", " : "") + items[k];
  return out + "}";
}

}  // namespace zrk_test
