// Prints the ids of the recommended preset's rules, one a line.
import { creator } from "@secretlint/secretlint-rule-preset-recommend";
for (const rule of creator.rules) console.log(rule.meta.id);
