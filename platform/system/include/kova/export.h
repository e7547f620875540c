// The system libraries build with hidden visibility; their interface is marked explicitly.
#ifndef KOVA_EXPORT_H_
#define KOVA_EXPORT_H_

#define KOVA_EXPORT __attribute__((visibility("default")))

#endif  // KOVA_EXPORT_H_
