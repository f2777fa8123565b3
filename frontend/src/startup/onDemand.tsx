import { lazy, Suspense, type ComponentType } from "react";

/**
 * A view whose code is loaded the first time it is drawn, so that it stays out of the start's script. It
 * suspends while loading: the nearest Suspense boundary above it says what shows meanwhile.
 */
export function onDemand<M, P extends object>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): ComponentType<P> {
  return lazy(() => load().then((module) => ({ default: pick(module) })));
}

/** A part of a page loaded as `onDemand`, showing nothing in its place until its code is there. */
export function onDemandPart<M, P extends object>(load: () => Promise<M>, pick: (module: M) => ComponentType<P>): ComponentType<P> {
  const View = onDemand(load, pick);
  return function OnDemandPart(props: P) {
    return (
      <Suspense fallback={null}>
        <View {...props} />
      </Suspense>
    );
  };
}
