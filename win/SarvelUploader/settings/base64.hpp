#pragma once
// Base64 of the standard alphabet as the settings store binary values: no "="
// padding and no line breaks.
#include <string>

std::string Base64Encode(const std::string& bytes);
// The bytes of a text that Base64Encode can have written (a trailing "="
// padding is accepted too); no bytes for any other text, so that a cut or
// altered value reads as absent rather than as other bytes.
std::string Base64Decode(const std::string& text);
// The value (0-63) of a character of the standard alphabet; -1 for any other.
int Base64DigitValue(char c);
