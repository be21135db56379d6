/*
 * Forwards thread, mutex, condition and spin lock operations to the pthread library, adding no
 * state or checks of its own. Error numbers come back as results and errno is not the place to
 * look for them, so callers must test what each call returns. Attribute objects follow one path:
 * initialise, set, pass to the matching create or init call, destroy.
 */
#include "host/tos_thread.h"

#include <cerrno>
#include <sched.h>

// A NULL attr gives the default mutex, which is private to the process and need not detect
// relocking by its owner.
int tosMutexInit(tosMutex *mutex, const tosMutexAttr *attr) { return pthread_mutex_init(mutex, attr); }
int tosMutexDestroy(tosMutex *mutex) { return pthread_mutex_destroy(mutex); }
int tosMutexLock(tosMutex *mutex) { return pthread_mutex_lock(mutex); }
// EBUSY means that the mutex is held already; it is an ordinary outcome here and not a failure.
int tosMutexTryLock(tosMutex *mutex) { return pthread_mutex_trylock(mutex); }
int tosMutexUnlock(tosMutex *mutex) { return pthread_mutex_unlock(mutex); }
int tosMutexAttrInit(tosMutexAttr *attr) { return pthread_mutexattr_init(attr); }
int tosMutexAttrDestroy(tosMutexAttr *attr) { return pthread_mutexattr_destroy(attr); }
int tosMutexAttrGetPShared(const tosMutexAttr *attr, int *shared) {
    return pthread_mutexattr_getpshared(attr, shared);
}
// For a mutex in memory shared between processes: the attribute must be PTHREAD_PROCESS_SHARED
// before tosMutexInit reads it.
int tosMutexAttrSetPShared(tosMutexAttr *attr, int shared) {
    return pthread_mutexattr_setpshared(attr, shared);
}

tosThread tosThreadSelf(void) { return pthread_self(); }
// pthread_equal promises only non-zero for equal threads, hence the comparison with 0.
bool tosThreadEqual(tosThread a, tosThread b) { return pthread_equal(a, b) != 0; }

int tosThreadCreate(tosThread *thread, const tosThreadAttr *attr, tosThreadFn start,
                    void *argument) {
    return pthread_create(thread, attr, start, argument);
}
void tosThreadExit(void *result) { pthread_exit(result); }
// Waits for the thread to end and frees its resources, so a thread is joined once at most and not
// after tosThreadDetach.
int tosThreadJoin(tosThread thread, void **result) { return pthread_join(thread, result); }
// Only requests cancellation; the target acts on it according to its own cancel state and type, so
// a join is still needed to know that it has ended.
int tosThreadCancel(tosThread thread) { return pthread_cancel(thread); }
int tosThreadDetach(tosThread thread) { return pthread_detach(thread); }
// pthread_yield is gone from the C library; sched_yield is its replacement.
int tosYield(void) { return sched_yield() == 0 ? 0 : errno; }
// Acts on the calling thread only; oldState lets a caller restore the former state after a section
// that must not be cancelled.
int tosThreadSetCancelState(int state, int *oldState) {
    return pthread_setcancelstate(state, oldState);
}
int tosThreadSetCancelType(int type, int *oldType) { return pthread_setcanceltype(type, oldType); }
int tosSetAffinity(tosThread thread, size_t setSize, const cpu_set_t *set) {
    return pthread_setaffinity_np(thread, setSize, set);
}
int tosGetAffinity(tosThread thread, size_t setSize, cpu_set_t *set) {
    return pthread_getaffinity_np(thread, setSize, set);
}

int tosThreadAttrInit(tosThreadAttr *attr) { return pthread_attr_init(attr); }
int tosThreadAttrDestroy(tosThreadAttr *attr) { return pthread_attr_destroy(attr); }
int tosThreadAttrGetDetachState(const tosThreadAttr *attr, int *state) {
    return pthread_attr_getdetachstate(attr, state);
}
int tosThreadAttrSetDetachState(tosThreadAttr *attr, int state) {
    return pthread_attr_setdetachstate(attr, state);
}
int tosThreadAttrGetSchedParam(const tosThreadAttr *attr, struct sched_param *param) {
    return pthread_attr_getschedparam(attr, param);
}
int tosThreadAttrSetSchedParam(tosThreadAttr *attr, const struct sched_param *param) {
    return pthread_attr_setschedparam(attr, param);
}
int tosThreadAttrGetSchedPolicy(const tosThreadAttr *attr, int *policy) {
    return pthread_attr_getschedpolicy(attr, policy);
}
int tosThreadAttrSetSchedPolicy(tosThreadAttr *attr, int policy) {
    return pthread_attr_setschedpolicy(attr, policy);
}
int tosThreadAttrGetInheritSched(const tosThreadAttr *attr, int *inherit) {
    return pthread_attr_getinheritsched(attr, inherit);
}
// Policy and priority set in the attributes count only with PTHREAD_EXPLICIT_SCHED; otherwise the
// new thread takes those of its creator.
int tosThreadAttrSetInheritSched(tosThreadAttr *attr, int inherit) {
    return pthread_attr_setinheritsched(attr, inherit);
}
int tosThreadAttrGetScope(const tosThreadAttr *attr, int *scope) {
    return pthread_attr_getscope(attr, scope);
}
int tosThreadAttrSetScope(tosThreadAttr *attr, int scope) {
    return pthread_attr_setscope(attr, scope);
}
int tosThreadAttrGetStackSize(const tosThreadAttr *attr, size_t *size) {
    return pthread_attr_getstacksize(attr, size);
}
// A size below PTHREAD_STACK_MIN is refused with EINVAL and leaves the former size in place.
int tosThreadAttrSetStackSize(tosThreadAttr *attr, size_t size) {
    return pthread_attr_setstacksize(attr, size);
}

int tosCondInit(tosCond *cond, const tosCondAttr *attr) { return pthread_cond_init(cond, attr); }
int tosCondDestroy(tosCond *cond) { return pthread_cond_destroy(cond); }
int tosCondSignal(tosCond *cond) { return pthread_cond_signal(cond); }
int tosCondBroadcast(tosCond *cond) { return pthread_cond_broadcast(cond); }
// The caller must hold the mutex; it is released during the wait and held again on return. Wakeups
// can be spurious, so the awaited condition is tested again in a loop.
int tosCondWait(tosCond *cond, tosMutex *mutex) { return pthread_cond_wait(cond, mutex); }
int tosCondAttrInit(tosCondAttr *attr) { return pthread_condattr_init(attr); }
int tosCondAttrDestroy(tosCondAttr *attr) { return pthread_condattr_destroy(attr); }
int tosCondAttrGetPShared(const tosCondAttr *attr, int *shared) {
    return pthread_condattr_getpshared(attr, shared);
}
int tosCondAttrSetPShared(tosCondAttr *attr, int shared) {
    return pthread_condattr_setpshared(attr, shared);
}

int tosSpinInit(tosSpin *lock, int shared) { return pthread_spin_init(lock, shared); }
int tosSpinDestroy(tosSpin *lock) { return pthread_spin_destroy(lock); }
// Burns processor time while it waits, so the lock suits only short sections that do not block.
int tosSpinGetLock(tosSpin *lock) { return pthread_spin_lock(lock); }
int tosSpinTryLock(tosSpin *lock) { return pthread_spin_trylock(lock); }
int tosSpinUnlock(tosSpin *lock) { return pthread_spin_unlock(lock); }
