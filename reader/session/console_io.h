// Small console operations the book reader's screens share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

void PositionCursor(uint8_t row, uint8_t column);
void WaitAnyKey();
std::string ReadLine();
bool ContainsText(std::string_view pattern, std::string_view text);
