#pragma once
// Conversion between one-byte (code-page) text and UTF-16, standing in for the Windows code-page services.
//
// Code pages keep their Windows numbers (1252, 1250, 932, ...). 0 means the system's ANSI code page.
// Single-byte pages run on tables built once from ICU's converter for the page; multi-byte pages
// (932, 936, 949, 950, 65001, ...) go through ICU converters directly.
//
// Unmappable UTF-16 characters become '?' (one per code point): no "best fit" look-alikes, so a
// full-width quote or backslash never turns into the ASCII one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The code page that code page 0 stands for.
uint32_t SystemAnsiCodePage();

// True when the code page can be converted here.
bool IsValidCodePage(uint32_t codePage);

// One-byte text to UTF-16. Returns false (and leaves `out` empty) for an unknown code page.
// Bytes undefined in the page follow the page's converter (the C1 controls for most Windows pages).
bool DecodeCodePage(uint32_t codePage, std::string_view bytes, std::u16string& out);

// UTF-16 to one-byte text. Returns false (and leaves `out` empty) for an unknown code page.
bool EncodeCodePage(uint32_t codePage, std::u16string_view text, std::string& out);

}  // namespace platform
