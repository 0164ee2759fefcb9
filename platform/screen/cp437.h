#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Code page 437 as the PC text screen shows each byte, in UTF-8. 00h shows as a space, 01h-1Fh as
// the PC's graphic glyphs and 7Fh as the house glyph: the screen model interprets CR, LF, BS, TAB
// and BEL itself, and any other control byte that reaches a cell shows as its glyph, so that no
// raw control byte ever reaches a terminal. FFh is the no-break space.
// clang-format off
inline constexpr std::array<std::string_view, 256> kCp437Glyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•",  // 00h
    "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 08h
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨",  // 10h
    "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 18h
    " ", "!", "\"", "#", "$", "%", "&", "'",  // 20h
    "(", ")", "*", "+", ",", "-", ".", "/",  // 28h
    "0", "1", "2", "3", "4", "5", "6", "7",  // 30h
    "8", "9", ":", ";", "<", "=", ">", "?",  // 38h
    "@", "A", "B", "C", "D", "E", "F", "G",  // 40h
    "H", "I", "J", "K", "L", "M", "N", "O",  // 48h
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 50h
    "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 58h
    "`", "a", "b", "c", "d", "e", "f", "g",  // 60h
    "h", "i", "j", "k", "l", "m", "n", "o",  // 68h
    "p", "q", "r", "s", "t", "u", "v", "w",  // 70h
    "x", "y", "z", "{", "|", "}", "~", "⌂",  // 78h
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç",  // 80h
    "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 88h
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù",  // 90h
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 98h
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",  // A0h
    "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A8h
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖",  // B0h
    "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B8h
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟",  // C0h
    "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C8h
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",  // D0h
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D8h
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ",  // E0h
    "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E8h
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈",  // F0h
    "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // F8h
};
// clang-format on

inline std::string_view Cp437Glyph(std::uint8_t byte) { return kCp437Glyphs[byte]; }

inline std::string Cp437ToUtf8(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char byte : bytes) utf8 += Cp437Glyph(static_cast<std::uint8_t>(byte));
  return utf8;
}

}  // namespace platform
