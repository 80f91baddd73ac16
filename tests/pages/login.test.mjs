// placeholder
export const cases = [];
