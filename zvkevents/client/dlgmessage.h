// CDlgMessage: the message dialog of the event-system client, as a
// toolkit-free description that the UI seam shows. Controls of the dialog:
// the code line (label and read-only code), the icon, the read-only text,
// the "apply to all such messages" check box (only when the caller has a
// flag to store it in) and up to three buttons, whose results are 1, 2 and 3.
#pragma once

#include "evlink9/records.h"
#include "platform/ui.h"

namespace evlink {

// The library's icon for a message type (3021 ... 3029; 3024 for every
// other type).
int MessageIconId(std::uint64_t type);

class CDlgMessage {
public:
    // Button results.
    static constexpr int kButtonOne = 1;  // "Yes"
    static constexpr int kButtonTwo = 2;  // "No" or "Exit"; also Escape and the close box
    static constexpr int kButtonFive = 3; // "Cancel"

    CDlgMessage(long code, const RetMessage* message, int* applyToAll);

    // What the dialog shows (caption, text, code, icon, buttons, check box).
    zvk::platform::MessageDialogSpec Spec() const;
    // Shows it and stores the check box's state into the caller's flag.
    int DoModal();

private:
    const RetMessage* message_;
    int* applyToAll_;
    long code_;
};

} // namespace evlink
