// HKEY_CURRENT_USER: a tree of keys with typed values, kept in one file of
// the user's (`$ZVK_REGISTRY`, else `$XDG_CONFIG_HOME/zvk/registry`, else
// `~/.config/zvk/registry`).
//
// Two layers: the tree in memory with the text codec of the store file
// (platform/registry_codec.h: pure, no I/O, fuzzed), and RegistryStore
// (platform/registry_store.h), which reads the file and rewrites it as one
// transaction.
#pragma once

#include "platform/registry_codec.h"
#include "platform/registry_store.h"
