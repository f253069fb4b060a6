#pragma once

// Makes every list answer a screen reader with the row under its caret.
// Called once, before the first list is made.
void InstallMemoAccessibility();
