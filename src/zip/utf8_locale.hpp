#pragma once
// libarchive converts entry names through the calling thread's locale, and in the "C"
// locale it cannot read or write UTF-8 names at all. Every call into it that touches a
// name therefore runs under a UTF-8 locale of its own thread, whatever the process
// locale is.
#include <locale.h>

namespace tavik::zip {

class Utf8Locale {
 public:
  Utf8Locale() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8) previous_ = ::uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_) ::uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = locale_t(0);
};

}  // namespace tavik::zip
