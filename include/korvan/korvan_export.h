#ifndef KORVAN_EXPORT_H
#define KORVAN_EXPORT_H

/* Marks the functions that libkorvan exports; everything else is hidden. */
#if defined(__GNUC__)
#define KORVAN_API __attribute__((visibility("default")))
#else
#define KORVAN_API
#endif

#endif
