// SPDX-License-Identifier: MIT
// The merge of two strings that tavrin's command calls (tavrin.cpp).
#ifndef TAVRIN_H
#define TAVRIN_H

// Interleaves str1 and str2 into tmp_str, which must have room for both
// lengths plus the terminator, and returns tmp_str.
char *fusion(char *str1, char *str2, char *tmp_str);

#endif
