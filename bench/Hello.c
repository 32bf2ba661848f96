/* The start-up floor for the benchmark: a dynamically linked C program that
 * prints one line. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
