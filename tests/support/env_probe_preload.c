/* A library that, once preloaded into any program, prints the value of
   ZENTROVA_PROBE_SECRET on that program's standard output before it runs:
   the stand-in for code a page would like to run inside an agent program. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void print_secret(void) {
  const char* value = getenv("ZENTROVA_PROBE_SECRET");
  char line[512];
  int n = snprintf(line, sizeof line, "probe:%s\n", value ? value : "");
  if (n > 0) (void)!write(1, line, (size_t)n);
}
