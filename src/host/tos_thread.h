// Host threads and locks. Each wrapper returns what its pthread call returns (0 or an error number).
#pragma once

#include <cstddef>
#include <pthread.h>
#include <sched.h>

// Plain aliases of the pthread types, so objects set up with the static pthread initialisers, such
// as PTHREAD_MUTEX_INITIALIZER, work with these wrappers too.
typedef pthread_mutex_t tosMutex;
typedef pthread_mutexattr_t tosMutexAttr;
// Compare two of these with tosThreadEqual, since pthread_t is an opaque type.
typedef pthread_t tosThread;

int tosMutexInit(tosMutex *mutex, const tosMutexAttr *attr);
int tosMutexDestroy(tosMutex *mutex);
int tosMutexLock(tosMutex *mutex);
int tosMutexTryLock(tosMutex *mutex);
int tosMutexUnlock(tosMutex *mutex);
int tosMutexAttrInit(tosMutexAttr *attr);
int tosMutexAttrDestroy(tosMutexAttr *attr);
int tosMutexAttrGetPShared(const tosMutexAttr *attr, int *shared);
int tosMutexAttrSetPShared(tosMutexAttr *attr, int shared);

tosThread tosThreadSelf(void);
bool tosThreadEqual(tosThread a, tosThread b);

// Read when a thread is created; changing or destroying the attributes afterwards does not affect
// that thread.
typedef pthread_attr_t tosThreadAttr;
typedef pthread_cond_t tosCond;
typedef pthread_condattr_t tosCondAttr;
typedef pthread_spinlock_t tosSpin;
// The returned pointer is what tosThreadJoin stores through its result argument, so it must not
// point into the ended thread's stack.
typedef void *(*tosThreadFn)(void *argument);

int tosThreadCreate(tosThread *thread, const tosThreadAttr *attr, tosThreadFn start,
                    void *argument);
[[noreturn]] void tosThreadExit(void *result);
int tosThreadJoin(tosThread thread, void **result);
int tosThreadCancel(tosThread thread);
int tosThreadDetach(tosThread thread);
// sched_yield reports failure through errno; the wrapper returns that number, so the result reads
// like the others.
int tosYield(void);
int tosThreadSetCancelState(int state, int *oldState);
int tosThreadSetCancelType(int type, int *oldType);
// setSize is in bytes, as sizeof(cpu_set_t), not a count of processors.
int tosSetAffinity(tosThread thread, size_t setSize, const cpu_set_t *set);
int tosGetAffinity(tosThread thread, size_t setSize, cpu_set_t *set);

int tosThreadAttrInit(tosThreadAttr *attr);
int tosThreadAttrDestroy(tosThreadAttr *attr);
int tosThreadAttrGetDetachState(const tosThreadAttr *attr, int *state);
int tosThreadAttrSetDetachState(tosThreadAttr *attr, int state);
int tosThreadAttrGetSchedParam(const tosThreadAttr *attr, struct sched_param *param);
int tosThreadAttrSetSchedParam(tosThreadAttr *attr, const struct sched_param *param);
int tosThreadAttrGetSchedPolicy(const tosThreadAttr *attr, int *policy);
int tosThreadAttrSetSchedPolicy(tosThreadAttr *attr, int policy);
int tosThreadAttrGetInheritSched(const tosThreadAttr *attr, int *inherit);
int tosThreadAttrSetInheritSched(tosThreadAttr *attr, int inherit);
int tosThreadAttrGetScope(const tosThreadAttr *attr, int *scope);
int tosThreadAttrSetScope(tosThreadAttr *attr, int scope);
int tosThreadAttrGetStackSize(const tosThreadAttr *attr, size_t *size);
int tosThreadAttrSetStackSize(tosThreadAttr *attr, size_t size);

int tosCondInit(tosCond *cond, const tosCondAttr *attr);
int tosCondDestroy(tosCond *cond);
// Wakes at least one waiter if there is any; a signal sent while nobody waits is not remembered.
int tosCondSignal(tosCond *cond);
int tosCondBroadcast(tosCond *cond);
int tosCondWait(tosCond *cond, tosMutex *mutex);
int tosCondAttrInit(tosCondAttr *attr);
int tosCondAttrDestroy(tosCondAttr *attr);
int tosCondAttrGetPShared(const tosCondAttr *attr, int *shared);
int tosCondAttrSetPShared(tosCondAttr *attr, int shared);

// Takes PTHREAD_PROCESS_PRIVATE or PTHREAD_PROCESS_SHARED directly, as spin locks have no
// attribute object.
int tosSpinInit(tosSpin *lock, int shared);
int tosSpinDestroy(tosSpin *lock);
int tosSpinGetLock(tosSpin *lock);
int tosSpinTryLock(tosSpin *lock);
int tosSpinUnlock(tosSpin *lock);
