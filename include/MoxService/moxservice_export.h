#ifndef MOXSERVICE_EXPORT_H
#define MOXSERVICE_EXPORT_H

// The library is built with hidden visibility; only what carries this macro is part
// of its binary interface.
#if defined(MOXSERVICE_BUILDING)
#define MOXSERVICE_EXPORT __attribute__((visibility("default")))
#else
#define MOXSERVICE_EXPORT __attribute__((visibility("default")))
#endif
#define MOXSERVICE_NO_EXPORT __attribute__((visibility("hidden")))

#endif
