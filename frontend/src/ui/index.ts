// The app's one set of interface components; views build from these and the tokens in styles.css.
export { cn } from "./cn";
export { Button, IconButton, buttonVariants, type ButtonProps, type IconButtonProps } from "./button";
export { Input, NativeSelect, Textarea } from "./input";
export {
  Menu,
  MenuTrigger,
  MenuContent,
  MenuItem,
  MenuCheckboxItem,
  MenuRadioGroup,
  MenuRadioItem,
  MenuLabel,
  MenuSeparator,
  MenuGroup,
  MenuSub,
  MenuSubTrigger,
  MenuSubContent,
  MenuShortcut,
  ContextMenu,
  ContextMenuTrigger,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
} from "./menu";
export { ConfirmAnswers, ConfirmDialog, InlineConfirm, Dialog, DialogTrigger, DialogClose, DialogCloseButton, DialogContent, DialogTitle, DialogDescription, DialogFooter } from "./dialog";
export { Table, TableHeader, TableBody, TableRow, TableHead, TableCell } from "./table";
export { Card, CardHeader, CardTitle, CardBody } from "./card";
export { Badge, badgeVariants } from "./badge";
export { EmptyState, ErrorState } from "./empty-state";
export { Spinner, Loading, SkeletonRows, useDelayed, LOADING_DELAY_MS } from "./spinner";
export { ProgressBar, ProgressPanel } from "./progress";
export { Tooltip } from "./tooltip";
export { Tabs, TabsList, TabsTrigger, TabsContent } from "./tabs";
export { ScrollArea } from "./scroll-area";
export { Toggle } from "./toggle";
export { Select, type SelectOption } from "./select";
export { Truncate } from "./truncate";
export { ThemedToaster, useThemeChoice, THEME_CHOICES, type ThemeChoice } from "./theme";
export { SkipLink } from "./skip-link";
export { Alert } from "./alert";
