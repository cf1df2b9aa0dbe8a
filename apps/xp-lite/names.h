#pragma once
// Capture times from file and folder names.

#include <string>

#include "datetime.h"

// Compiles the five file-name patterns; called once at start-up.
void initNamePatterns();

bool dateFromFileName(const std::string& name, DateTime* out);
// Year and month (0 when none) from one folder name.
bool dateFromDirHint(const std::string& name, int* year, int* month);
bool atoiSmall(const std::string& text, int* out);
bool makeLocalTime(int year, int month, int day, int hour, int minute, int second, DateTime* out);
