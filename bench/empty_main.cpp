// SPDX-License-Identifier: MIT
// Does nothing: what a program costs before it does any work.
int main()
{
    return 0;
}
