// Text operations; every one truncates at the capacity instead of failing.
#include "platform/text/text.h"

Text CopySlice(const Text& text, int position, int count) {
  Text out;
  if (position < 1 || count <= 0 || position > text.Length) return out;
  int available = text.Length - position + 1;
  Assign(out, std::string_view(text.Chars + position - 1, count < available ? count : available));
  return out;
}

int FindText(const Text& haystack, const Text& needle) {
  if (needle.Length == 0) return 0;
  size_t at = View(haystack).find(View(needle));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool Equals(const Text& text, std::string_view literal) {
  return View(text) == literal;
}

Text MakeText(std::string_view from) {
  Text out;
  Assign(out, from);
  return out;
}
