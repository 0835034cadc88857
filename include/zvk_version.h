/* Version of the ZVK client libraries. The major number is the SONAME's
 * (libzkrm32.so.1); it changes only when an export changes incompatibly. */
#ifndef ZVK_VERSION_H
#define ZVK_VERSION_H

#define ZVK_VERSION_MAJOR 1
#define ZVK_VERSION_MINOR 0
#define ZVK_VERSION_PATCH 0

/* One number to compare against: 10000 * major + 100 * minor + patch. */
#define ZVK_VERSION_NUMBER (ZVK_VERSION_MAJOR * 10000 + ZVK_VERSION_MINOR * 100 + ZVK_VERSION_PATCH)

#endif
