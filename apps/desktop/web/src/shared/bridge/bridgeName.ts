/** Name of the global object through which the application shell is reached. */
export const BRIDGE_GLOBAL = "__lorvaHost";
