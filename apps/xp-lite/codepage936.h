#pragma once
// Code page 936 (GBK), the code page of a Chinese Windows console.

// Whether code page 936 writes cp in two bytes. A console of that code page
// draws such a character in two columns, whatever its Unicode width.
bool takesTwoBytesIn936(char32_t cp);
