// MT groups: hardware threads of one core that share its slice, run on the calling host thread
// in sub-slices.
#include "core/pc_stop.h"
#include "core/sched_internal.h"
#include "core/sched_proc.h"

namespace {

// The member after `from` in child order, cycling, `from` last, skipping the group's own leaf.
pcSchedObject *nextMember(pcSchedObject *group, pcSchedObject *from, bool (*accept)(pcStopReason)) {
    // Without a starting member the search begins at the tail, so the first step wraps round to
    // childHead. For children A, B, C and from B, the order tried is C, A, B.
    pcSchedObject *start = from ? from : group->childTail;
    pcSchedObject *m = start;
    do {
        m = m && m->nextSibling ? m->nextSibling : group->childHead;
        if (m && m != group->ownLeaf && m->processor && accept(pcGetStopReason(m->processor))) {
            return m;
        }
    } while (m && m != start);
    return nullptr;
}

// Prefers restartable members, then halted ones, then other advanceable ones. The restartable
// search starts after the current member, giving round-robin turns, while in the other two classes
// the current member is kept if it qualifies. Returns null when no member fits.
pcSchedObject *chooseMember(pcSchedObject *group) {
    pcSchedObject *current = group->currentMember;
    // The own leaf has no processor, so it must not reach the stop reason checks below.
    if (current == group->ownLeaf) {
        current = nullptr;
    }
    if (pcSchedObject *m = nextMember(group, current, sched::srRestartable)) {
        return m;
    }
    if (current && sched::srHalted(pcGetStopReason(current->processor))) {
        return current;
    }
    if (pcSchedObject *m = nextMember(group, current, sched::srHalted)) {
        return m;
    }
    if (current && sched::srAdvanceable(pcGetStopReason(current->processor))) {
        return current;
    }
    return nextMember(group, current, sched::srAdvanceable);
}

// Members that asked to wait for the next slice become schedulable again.
void restartEndSlice(pcSchedObject *group) {
    group->restartPending = false;
    for (pcSchedObject *m = group->childHead; m; m = m->nextSibling) {
        if (m->processor && pcGetStopReason(m->processor) == PC_SR_RESTART_SLICE) {
            pcSetStopReason(m->processor, PC_SR_SCHED);
        }
    }
}

} // namespace

// Spends the group's budget in rounds, one member per round, with b holding what is left.
void coreSimulateMT(pcSchedObject *group) {
    pcSchedRoot *root = group->root;
    uint64_t b = group->budget;
    for (bool firstRound = true;; firstRound = false) {
        pcSchedObject *m = nullptr;
        uint64_t q = 0;
        // Resumes the member that was interrupted for the debugger with its unused budget, capped
        // at b. Clearing the pointer makes this happen once.
        if (root->previousDebugObject && root->previousDebugObject == group->currentMember) {
            m = root->previousDebugObject;
            q = m->budget < b ? m->budget : b;
            root->previousDebugObject = nullptr;
        } else {
            m = group->forcedNextMember ? group->forcedNextMember : chooseMember(group);
            if (!m) {
                break;
            }
            pcStopReason r = pcGetStopReason(m->processor);
            if (!sched::srAdvanceable(r)) {
                // The final sub-slice absorbs a short remainder. With sizes 100 and 150 and b =
                // 350, the rounds get 100, 100 and 150. This relies on lastSubSliceSize being no
                // smaller than subSliceSize, or q could exceed b.
                q = b <= group->lastSubSliceSize ? b : group->subSliceSize;
            } else {
                // On the first pass a halted choice hands the whole budget back untouched;
                // haltedDeferred records that the group still has to run.
                if (firstRound && root->deferHalted && !root->secondPass && sched::srHalted(r)) {
                    root->haltedDeferred = true;
                    group->budget = b;
                    return;
                }
                // A waiting member executes nothing, so time skips to its next timeout or to the
                // end of the budget: b = 1000 and timeout 300 leave 700. Its q stays 0.
                uint64_t a = b, timeout;
                if (pcGetNextTimeout(m->processor, &timeout) && timeout < a) {
                    a = timeout;
                }
                pcAdvanceMTProcessor(group->processor, a, true);
                b -= a;
            }
        }
        if (group->currentMember != m) {
            if (group->currentMember) {
                group->currentMember->budget = 0;
            }
            group->currentMember = m;
        }
        m->budget = q;
        group->runningMember = m;
        group->memberCountAtStart = pcGetExactICount(m->processor);
        if (root->mmcList) {
            pcRefreshMMC(m->processor);
        }
        pcStopReason before = pcGetStopReason(m->processor);
        if (root->runCallback) {
            // A terminal member is not run and keeps its full budget, so e below comes out as 0.
            if (!pcStopReasonTerminal(before)) {
                m->budget = root->runCallback(m, q, root->userData);
            }
        } else {
            m->budget = pcRunProcessor(m->processor, q);
        }
        // The run returns the unused budget: q = 100 with 30 returned means 70 executed, and only
        // those 70 are charged to the group.
        uint64_t e = q - m->budget;
        group->runningMember = nullptr;
        if (e) {
            pcAdvanceMTProcessor(group->processor, e, false);
            b -= e;
        }
        if (!b || root->debugObject || pcStopReasonTerminal(pcGetStopReason(m->processor))) {
            break;
        }
    }
    // If the loop stopped early on a member that is only waiting, the rest of the budget is
    // skipped in one step.
    pcSchedObject *current = group->currentMember;
    if (current && current->processor && b &&
        sched::srAdvanceable(pcGetStopReason(current->processor))) {
        pcAdvanceMTProcessor(group->processor, b, true);
        b = 0;
    }
    // Restarts wait for the budget to be used up; after an early exit restartPending stays set for
    // a later call.
    if (group->restartPending && !b) {
        restartEndSlice(group);
    }
    // A nonzero remainder shows the caller that the group stopped before its slice ended.
    group->budget = b;
}
