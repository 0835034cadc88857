// The interface between the message-box seam (ui.cpp) and a back-end that
// lives in a plugin library loaded with dlopen (the FLTK one). The plugin
// exports one C function, ZVK_UI_PLUGIN_ENTRY, that returns a table of entry
// points. A newer plugin appends members at the end; `size` tells the seam
// which members the loaded plugin has (see zvkUiPluginHas).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct ZvkUiDialogButton {
    const char* label;
    int result;
};

// A message dialog as platform/ui.h's MessageDialogSpec says.
struct ZvkUiDialog {
    const char* caption;
    const char* text;
    const char* codeLabel;
    const char* code;
    unsigned iconStyle;
    const ZvkUiDialogButton* buttons;
    std::uint32_t buttonCount;
    int defaultResult;
    int escapeResult;
    const char* checkBox; // the check box's label; null: none
    int checked;          // its state when shown
};

struct ZvkUiPlugin {
    // sizeof(ZvkUiPlugin) as the plugin was built.
    std::uint32_t size;
    // Non-zero when a display can be opened. Called before anything else;
    // touches no toolkit state.
    int (*displayAvailable)(void);
    // A message box: caption, text (Windows line breaks allowed), icon and
    // buttons as the style bits of platform/ui.h say; returns the button id.
    int (*messageBox)(const char* text, const char* caption, unsigned style);
    // A message dialog; returns the result and stores the check box's state
    // into *checked.
    int (*messageDialog)(const ZvkUiDialog* dialog, int* checked);
    // A message box whose buttons carry the given labels, one per button of
    // the style, left to right (the words of the interface language).
    int (*messageBoxLabelled)(const char* text, const char* caption, unsigned style, const char* const* labels);
};

typedef const ZvkUiPlugin* (*ZvkUiPluginEntry)(void);

} // extern "C"

#define ZVK_UI_PLUGIN_ENTRY "zvk_ui_plugin_v1"
#define ZVK_UI_PLUGIN_FILE "libzvk_ui_fltk.so"

// True when the loaded table reaches `member` (a member added later).
#define zvkUiPluginHas(table, member)                                                                                  \
    ((table)->size >= offsetof(ZvkUiPlugin, member) + sizeof(((ZvkUiPlugin*)nullptr)->member) &&                       \
     (table)->member != nullptr)
