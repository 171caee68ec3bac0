#pragma once
// Base64 of the standard alphabet as the settings store binary values: no "="
// padding and no line breaks.
#include <string>

std::string Base64Encode(const std::string& bytes);
// The bytes of the text up to its first NUL. Characters outside the alphabet
// ("=", blanks, line breaks) are skipped, so padded and wrapped texts read
// too; a last lone character gives nothing. Whether the bytes make sense is
// the reader's check: protected values carry a digest.
std::string Base64Decode(const std::string& text);
// The value (0-63) of a character of the standard alphabet; -1 for any other.
int Base64DigitValue(char c);
