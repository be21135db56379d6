#include "host/tos_thread.h"

int tosMutexInit(tosMutex *mutex, const tosMutexAttr *attr) { return pthread_mutex_init(mutex, attr); }
int tosMutexDestroy(tosMutex *mutex) { return pthread_mutex_destroy(mutex); }
int tosMutexLock(tosMutex *mutex) { return pthread_mutex_lock(mutex); }
int tosMutexTryLock(tosMutex *mutex) { return pthread_mutex_trylock(mutex); }
int tosMutexUnlock(tosMutex *mutex) { return pthread_mutex_unlock(mutex); }
int tosMutexAttrInit(tosMutexAttr *attr) { return pthread_mutexattr_init(attr); }
int tosMutexAttrDestroy(tosMutexAttr *attr) { return pthread_mutexattr_destroy(attr); }
int tosMutexAttrGetPShared(const tosMutexAttr *attr, int *shared) {
    return pthread_mutexattr_getpshared(attr, shared);
}
int tosMutexAttrSetPShared(tosMutexAttr *attr, int shared) {
    return pthread_mutexattr_setpshared(attr, shared);
}

tosThread tosThreadSelf(void) { return pthread_self(); }
bool tosThreadEqual(tosThread a, tosThread b) { return pthread_equal(a, b) != 0; }
