// The process-wide update state and its accessors.

#include "update/update_state.h"

#include "config/version/version.h"
#include "texts/localisation.h"

namespace tovrin {

UpdateStateSlot UPDATE_STATE;
StagedUpdateSlot STAGED_UPDATE;
UpdateWake UPDATE_WAKE;
std::atomic<bool> UI_REFRESH_REQUESTED { false };
std::atomic<bool> INSTALL_FAILED { false };

UpdateInfo update_info()
{
    std::lock_guard guard(UPDATE_STATE.lock);
    // The copy is made before the guard is released, so status, release and news belong together.
    return UPDATE_STATE.state;
}

UpdateStatus update_status()
{
    std::lock_guard guard(UPDATE_STATE.lock);
    return UPDATE_STATE.state.status;
}

bool can_restart_to_update()
{
    // update_status has released its lock by the time STAGED_UPDATE is locked below, so the two
    // are never held together. The answer can be out of date as soon as it is returned.
    if (update_status().kind != UpdateStatusKind::Ready)
        return false;
    bool staged = false;
    {
        std::lock_guard guard(STAGED_UPDATE.lock);
        staged = STAGED_UPDATE.version.has_value();
    }
    return staged && !INSTALL_FAILED.load();
}

std::string update_status_text()
{
    UpdateStatus status = update_status();
    switch (status.kind) {
    case UpdateStatusKind::Checking:
        return std::string(tr_str("upd.checking"));
    case UpdateStatusKind::Failed:
        return std::string(tr_str("upd.failed"));
    case UpdateStatusKind::Ready:
        return fill_version_placeholders(tr_str("upd.ready"), status.version);
    case UpdateStatusKind::Available:
        return fill_version_placeholders(tr_str("upd.available"), status.version);
    // Before the first check the text is the same as for Latest and names the running version.
    case UpdateStatusKind::Unchecked:
    case UpdateStatusKind::Latest:
        break;
    }
    return fill_version_placeholders(tr_str("upd.latest"), product_version());
}

std::string fill_version_placeholders(std::string_view text, std::string_view version)
{
    // "{v}" goes first, so a "{cur}" inside `version` would be filled in as well.
    return fill_placeholder(fill_placeholder(text, "{v}", version), "{cur}", product_version());
}

// Each lock is released before the next is taken, so the reset as a whole is not one atomic step.
void reset_update_state_for_test()
{
    UI_REFRESH_REQUESTED.store(false);
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state = UpdateState {};
    }
    {
        std::lock_guard guard(STAGED_UPDATE.lock);
        STAGED_UPDATE.version.reset();
    }
    {
        std::lock_guard guard(UPDATE_WAKE.lock);
        UPDATE_WAKE.check_now = false;
    }
    INSTALL_FAILED.store(false);
}

}
