/*
 * Load starts the toolkit and takes its shared context, then creates an empty key set and a group
 * record preset with the group type, the default identifier and the current user's name. Release
 * undoes this only when loaded, dropping the objects before the context.
 */
#include "policy/key_objects.h"

#include <new>

#include "crypto/shared_context.h"
#include "crypto/toolkit.h"
#include "policy/group_record.h"
#include "policy/user_name.h"

TkStatus KeyObjects::Load() {
    TkStatus status = TkInit();
    if (status != kTkOk) return status;
    status = AcquireToolkit();
    if (status != kTkOk) return status;
    try {
        auto group = std::make_shared<KeyRecord>();
        status = group->SetProvider(u"NUVCE", kKeyTypeGroup);
        if (status == kTkOk) status = group->SetIdentifier(kGroupRecordDefaultId);
        if (status == kTkOk) status = group->SetName(CurrentUserName());
        holder_ = std::make_unique<KeySet>();
        groupRecord_ = std::move(group);
    } catch (const std::bad_alloc&) {
        status = kTkNoMemory;
    }
    // Loaded() tests holder_, so any failure resets both objects to leave the instance unloaded.
    if (status != kTkOk) {
        holder_.reset();
        groupRecord_.reset();
        ReleaseToolkit();
    }
    return status;
}

void KeyObjects::Release() {
    if (!Loaded()) return;
    holder_.reset();
    groupRecord_.reset();
    ReleaseToolkit();
    TkShutdown();
}
