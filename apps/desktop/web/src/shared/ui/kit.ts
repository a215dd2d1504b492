// The interface kit every screen draws with.
export { Button, type ButtonProps } from "./Button";
export { Field, TextInput, TextArea, Select } from "./Field";
export { Chip, Switch } from "./Toggle";
export { Slider } from "./Slider";
export { Panel } from "./Panel";
export { Kbd } from "./Kbd";
export { BrandMark } from "./BrandMark";
