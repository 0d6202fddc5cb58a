// Types of convert-securities.mjs for the TypeScript that imports it.
export declare const OUTPUT_HEADER: string;
export declare function marketOf(segment: string): string;
export declare function sector33CodeOf(code: string): string;
export declare function parseCsv(text: string): string[][];
export declare function convertSecurities(sourceText: string): string;
export declare function readUtf8(sourcePath: string): string;
export declare function convertFile(sourcePath: string, outputPath: string): string;
