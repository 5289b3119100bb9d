#pragma once
// Timer callbacks (a Timer's, and so an ActiveTimer's) run outside the
// serializer's lock. A driver's clock shares its state with the driver's
// handlers, so each callback takes that lock first and then does nothing
// once its owner is closing. lockedTimerCallback<Owner, &Owner::fn> is that
// callback, written once; the timer's argument is the owner, which provides
//   Serializer& clockSerializer();  the serializer whose lock fn runs under
//   bool clocksClosed() const;      asked under that lock: true once the
//                                   owner is closing (fn is then skipped)
// Both are asked on the timer's thread, outside the lock and under it
// respectively; fn itself may be private.
#include "zan/serializer.h"

template <class Owner, void (Owner::*Fn)()>
void lockedTimerCallback(void* owner) {
  auto* o = static_cast<Owner*>(owner);
  SerializerLock lock(o->clockSerializer());
  if (!o->clocksClosed()) (o->*Fn)();
}
