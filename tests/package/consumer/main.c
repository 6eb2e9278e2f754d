/* Calls into both libraries: fills a multiplexer preset and reads the
   information of a frame that is not DV. */
#include <stdio.h>
#include <string.h>

#include <korvan/korvan.h>
#include <selvit/selvit.h>

int main(void) {
  mxf_m_settings settings;
  memset(&settings, 0, sizeof settings);
  mxfMuxDefaults(&settings, 0);
  DVHandle* dv = DVNew();
  if (dv == NULL) return 1;
  DVDone(dv);
  puts("consumer ok");
  return 0;
}
