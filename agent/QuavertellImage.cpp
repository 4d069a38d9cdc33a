// The agent's object image: its identity, the one agent instance, its entry table and services,
// from which OBJECT_IMAGE makes the identity header, the dependency and the start-up routine.
#include "agent/QuavertellImage.h"

// Constructed by the image's static initialisation, before the start-up routine runs.
static Quavertell self;

static Quavertell& Self() { return self; }

OBJECT_IMAGE(ObjectIdentity{"quavertell"}, self, QuavertellEntries<Self>::PAIRS, QUAVERTELL_SERVICES);
