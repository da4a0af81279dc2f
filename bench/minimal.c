/* The yardstick for start-up cost: a minimal C program that writes a prompt
   and reads an integer. */
#include <stdio.h>

int main(void) {
  int count = 0;
  printf("count:");
  fflush(stdout);
  return scanf("%d", &count) == 1 ? 0 : 0;
}
