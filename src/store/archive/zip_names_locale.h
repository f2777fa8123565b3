#pragma once
// libarchive converts entry names through the calling thread's locale. While
// one of these lives, that locale is C.UTF-8, so that UTF-8 names go in and
// come out unchanged whatever locale the program runs in (and under "C",
// which has no characters beyond ASCII).
#include <locale.h>

namespace zentrova::store {

class Utf8NamesLocale {
 public:
  Utf8NamesLocale() {
    static const locale_t utf8 = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    }();
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8NamesLocale() {
    if (previous_) uselocale(previous_);
  }
  Utf8NamesLocale(const Utf8NamesLocale&) = delete;
  Utf8NamesLocale& operator=(const Utf8NamesLocale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace zentrova::store
