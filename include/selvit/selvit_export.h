#ifndef SELVIT_EXPORT_H
#define SELVIT_EXPORT_H

/* Marks the functions that libselvit exports; everything else is hidden. */
#if defined(__GNUC__)
#define SELVIT_API __attribute__((visibility("default")))
#else
#define SELVIT_API
#endif

#endif
