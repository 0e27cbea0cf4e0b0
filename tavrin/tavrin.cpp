#include "tavrin.h"

#include <cstring>

char *fusion(char *str1, char *str2, char *tmp_str)
{
    int len_1 = (int)strlen(str1);
    int len_2 = (int)strlen(str2);
    int len = len_1 + len_2;
    int i_1 = 0;
    int i_2 = 0;

    for (int i = 0; i < len; i++) {
        if ((i & 1) == 0 && i_1 < len_1)
            tmp_str[i] = str1[i_1++];
        else if (i_2 < len_2)
            tmp_str[i] = str2[i_2++];
        else
            tmp_str[i] = str1[i_1++];
    }
    tmp_str[len] = '\0';
    return tmp_str;
}
