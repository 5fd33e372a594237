#pragma once
// Down-casts that answer as dynamic_cast does, without its walk of the class tree in the usual case.
//
// A failing or deep dynamic_cast walks the class tree and compares type names; the definitions copied
// for every new cursor made several hundred instructions of such walks per copy. The usual object is
// of the exact class asked for (ExactOrDynamicCast), or of the same class as the object it is copied
// into (SameTypeOrDynamicCast), or of the class a caller knows to be usual (LikelyOrDynamicCast): one
// comparison of type identities answers those, and every other case goes to dynamic_cast as before.

#include <typeinfo>

namespace zdb {

// dynamic_cast<T*>(From), first trying whether From is exactly a Likely (a class derived from T, or T).
template <class T, class Likely, class F>
T* LikelyOrDynamicCast(F* From) {
  if (From != nullptr && typeid(*From) == typeid(Likely)) return static_cast<Likely*>(From);
  return dynamic_cast<T*>(From);
}

// dynamic_cast<T*>(From), first trying whether From is exactly a T.
template <class T, class F>
T* ExactOrDynamicCast(F* From) {
  return LikelyOrDynamicCast<T, T>(From);
}

// dynamic_cast<const T*>(&From), first trying whether From has the same class as Self (a T).
template <class T, class F>
const T* SameTypeOrDynamicCast(const F& From, const T& Self) {
  if (typeid(From) == typeid(Self)) return static_cast<const T*>(&From);
  return dynamic_cast<const T*>(&From);
}

}  // namespace zdb
